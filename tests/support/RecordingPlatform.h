#pragma once

// A recording fake of Platform for the code that is the same on every system
// (settings, manifest, tasks). It is no operating system and does none of one's
// work: its folders, program paths and texts are what the test set, and what it
// is asked to show or start is recorded, not done. The runtime management, the
// clean-ups and the unpackers are the real ones of PlatformCommon.
//
// The shared code asks its platform which branches to take (isOSX, isWindows)
// and which object of the manifest is its own (getPlatformName). Those answers
// are the test's choice, mBranches and mPlatformName; by default they are the
// macOS build's, the one build that ships. What macOS itself does (its folders,
// the bundle start, the alert, the update over a bundle) is tested on the real
// PlatformOSX: PlatformOSXTest, BundleLaunchTest, MessageBoxTest,
// PlatformOSXUpdaterTest, SettingsOnOSX.
//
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
    // The shared code's branches the answers lead to: the macOS build's, the
    // Windows build's, or those of a build that is neither.
    enum class Branches { MacOS, Windows, Neither };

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
    Branches mBranches = Branches::MacOS;
    // The manifest object the shared code reads: the macOS build's.
    std::string mPlatformName = "osx";
    std::string mAppDataFolder;
    std::string mExecutableName;
    std::string mApplicationDir;
    bool mIs64 = true;
    std::string mOSFriendlyName = "Recording platform";
    // The JVM library's place in a runtime, as the macOS build names it.
    std::string mJavaExecutablePath = "lib/jli/libjli.dylib";
    bool mChangeDirectory = true;
    bool mLaunchBundleResult = true;

    // Records, in call order.
    std::vector<MessageBox> mMessageBoxes;
    std::vector<std::string> mRunDirs;
    std::vector<BundleStart> mBundleStarts;
    std::vector<std::vector<std::string>> mExecutableNameArguments;
    std::vector<std::vector<std::string>> mApplicationDirArguments;
};
