#pragma once

// The one settings record of a run: versions, directories, digests, the
// manifest address, the Java main class, the user-facing messages and the
// command line. Built once by each entry routine; read through its public members.
// Nothing here fails or throws: an unusable "--workDir" is reported in the
// run's decisions (RunDecisions::startDirError) for checkValidStartDirectory,
// other problems show up as empty digests, an empty runtime version or
// directories that are missing later.

#include <string>
#include <vector>

#include "file/File.h"
#include "settings/BundleInfo.h"

class Platform;
struct RunDecisions;

class Settings {
public:
    // Appends "--nativeLauncherVersion" and the version to `arguments`, rewrites
    // each "--workDir" value to the directory's absolute path (creating it) and
    // keeps a pointer to the vector, which must outlive this record. Changes the
    // process's current directory to mAppDirectory. When `decided` is given,
    // records there what the command line decides for the run: "--repair"
    // and the start directory's error.
    Settings(Platform* platform, std::vector<std::string>& arguments, RunDecisions* decided = nullptr);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::vector<std::string>* getCommandLineArguments() const { return mCommandLineArguments; }

    // The value after the first "--workDir", created if missing; without one
    // the bundle's working directory (LKWorkingDirectory, below the bundle
    // directory, created if missing), else the application data folder
    // (macOS) or `defaultDirectory`. "" with `error` set when the directory
    // named is no usable one.
    std::string getStartDirPath(std::string& defaultDirectory, std::string& error,
                                const std::vector<std::string>& arguments, Platform* platform) const;
    // The start directory on macOS, elsewhere applicationDirectory + "/game".
    std::string getLaucherPath(std::string& applicationDirectory, std::string startDirectory, Platform* platform) const;
    // False, after showing decisions.startDirError to the user, when the start directory is unusable.
    bool checkValidStartDirectory(Platform* platform, const RunDecisions& decisions);

    // Everything from the first element that starts with "--" on; the program
    // path and what the system puts before the first option are dropped.
    std::vector<std::string> getJavaArguments() const;
    // What the game's main receives: getJavaArguments(), without the
    // launcher's own options and their values when the bundle says so
    // (LKStripLauncherArguments).
    std::vector<std::string> getGameArguments() const;
    // The options the launcher adds for the Java launcher, each with a value.
    static const std::vector<std::string>& launcherOptions();
    // The template with the product name (mProductName) in place of every "<game>".
    std::string getStringFromGame(const std::string& text) const;
    // Every occurrence, left to right; inserted text is not searched again. An
    // empty `find` leaves the text as it is.
    static std::string replaceString(std::string text, const std::string& find, const std::string& replacement);

    // True when `option` occurs as a whole argument and another follows its first
    // occurrence; `value` is then that following argument.
    static bool findOptionValue(const std::vector<std::string>& arguments, const std::string& option,
                                std::string& value);

    std::string mNativeLauncherVersion;
    std::string mAppDirectory;
    // The application bundle (the directory holding mAppDirectory), absolute:
    // what the bundle's class path and working directory are relative to.
    std::string mBundleDirectory;
    File mExecutable;
    std::string mApplicationHash;
    std::string mJavaVersion;
    // Relative to the current directory; only a Windows update uses it.
    File mNativeUpdater;
    std::string mJavaLauncherHash;
    std::string mLauncherJarName;
    // LARKSPIRE_MANIFEST_URL, else the bundle's LKManifestURL, else the built-in address.
    std::string mManifestUrl;
    std::string mMainClass;
    // The bundle's identity, read from mAppDirectory + "/Info.plist" (see BundleInfo).
    BundleInfo mBundleInfo;
    // CFBundleName, "Larkspire" by default: what the user's messages call the product.
    std::string mProductName;
    // The keys the bundle's manifests must be signed with, or that they need
    // not be, or that none can be trusted (the bundle's LKPublicKey).
    ManifestKeys mManifestKeys;
    File mLauncherDir;
    File mTmpDir;
    File mStartDir;
    bool mIs64Bit;
    bool mUseJdk;
    std::string mMsgDownloadFailed;
    std::string mMsgDownloadNativeLauncherFailed;
    std::string mMsgDownloadGameLauncherFailed;
    std::string mMsgDownloadRuntimeFailed;
    std::string mMsgUpdateNativeLauncherFailed;
    std::string mMsgUpdateGameLauncherFailed;
    std::string mMsgUpdateRuntimeFailed;
    std::string mMsgStartRuntimeFailed;
    std::string mMsgNotWritable;
    File mLauncherJar;
    std::string mWindowTitle;
    // The updater window's title: the product name and " Updater".
    std::string mUpdaterWindowTitle;
    // Not owned.
    std::vector<std::string>* mCommandLineArguments;

private:
    // The start directory without "--workDir" or LKWorkingDirectory.
    static std::string defaultStartDirectory(const std::string& defaultDirectory, Platform* platform);
    // Options among the first `received` elements: those the process was given.
    void readOptions(std::vector<std::string>& arguments, size_t received);
};
