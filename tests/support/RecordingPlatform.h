#pragma once

// A platform for tests: the operating-system part answers what the test set and
// records what it was asked to show or start; the runtime management, the
// clean-ups and the unpackers are the real ones of PlatformCommon.
// The option answers follow the real platform: "--nativeExecutable" and
// "--nativeStartupPath" values win over mExecutableName and mApplicationDir.

#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformCommon.h"

class RecordingPlatform : public PlatformCommon {
public:
    struct MessageBox {
        std::string mTitle;
        std::string mText;
    };
    struct BundleStart {
        std::string mPath;
        std::vector<std::string> mArguments;
    };

    explicit RecordingPlatform(LogFile& log);

    std::string getPlatformName() const override;
    std::string getAppDataFolder() override;
    std::string getApplicationExecutableName(const std::vector<std::string>& arguments) override;
    std::string getApplicationDir(const std::vector<std::string>& arguments) override;
    bool is64Compatible() override;
    void showMessageBox(std::string message, Settings& settings) override;
    // Records the directory and, unless mChangeDirectory is false, really changes to it.
    void setRunDir(const std::string& directory) override;
    std::string getOSFriendlyName() override;
    std::string getJavaExecutablePath() override;
    bool isWindows() override;
    bool isOSX() override;
    bool launchBundle(const std::string& bundlePath, const std::vector<std::string>& arguments) override;

    // Everything in `directory`: the data folder, the application directory
    // and a "launcher" program; the process's current directory stays as it is.
    void placeIn(const std::string& directory);
    // A bundle's layout below `root`: the application directory "<root>/app"
    // (created) with its program "MacOS/launcher", and the data folder "<root>/data".
    void placeAppBelow(const std::string& root);

    // Lets a test hand the platform a window, so closeWindow can be seen to release it.
    void holdWindow(std::shared_ptr<Window> window) { mWindow = std::move(window); }
    bool holdsWindow() const { return mWindow != nullptr; }

    // Answers.
    std::string mPlatformName = "osx";
    std::string mAppDataFolder;
    std::string mExecutableName;
    std::string mApplicationDir;
    bool mIs64 = true;
    std::string mOSFriendlyName = "OSX test";
    std::string mJavaExecutablePath = "lib/jli/libjli.dylib";
    bool mIsWindows = false;
    bool mIsOSX = true;
    bool mChangeDirectory = true;
    bool mLaunchBundleResult = true;

    // Records, in call order.
    std::vector<MessageBox> mMessageBoxes;
    std::vector<std::string> mRunDirs;
    std::vector<BundleStart> mBundleStarts;
    std::vector<std::vector<std::string>> mExecutableNameArguments;
    std::vector<std::vector<std::string>> mApplicationDirArguments;
};
