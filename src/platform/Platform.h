#pragma once

// The operating-system interface: one object per run, owned by the entry routine
// and handed to everything else as a Platform pointer.
// Failures are reported by boolean results and empty strings; nothing here throws.

#include <functional>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "file/File.h"

class Settings;
class Window;

class Platform {
public:
    virtual ~Platform() = default;

    // The platform's key in the manifest.
    virtual std::string getPlatformName() const = 0;
    virtual std::string getAppDataFolder() = 0;
    virtual std::string getApplicationExecutableName(const std::vector<std::string>& arguments) = 0;
    virtual std::string getApplicationDir(const std::vector<std::string>& arguments) = 0;
    virtual bool is64Compatible() = 0;
    // base + "/runtime/" + "jdk-"|"jre-" + "x64"|"x32"
    virtual File getJavaDir(bool jdk, bool x64, const std::string& base) = 0;
    // Name of the installed runtime's version directory, "" when none; the last
    // argument is not used.
    virtual std::string getLatestJava(bool jdk, bool x64, const std::string& unused) = 0;
    // Modal: returns once the user has dismissed the message.
    virtual void showMessageBox(std::string message, Settings& settings) = 0;
    virtual void clearTmpFiles(Settings& settings) = 0;
    virtual void setRunDir(const std::string& directory) = 0;
    virtual void clearOldJREs(const std::string& currentVersion, Settings& settings) = 0;
    virtual std::string getOSFriendlyName() = 0;
    virtual void printProxyInformation() = 0;
    // Both pass the unpacker's result on, so an installation can refuse a
    // failed unpack instead of installing what is left on disk.
    virtual bool unpackLZMA(const std::string& source, const std::string& destination) = 0;
    virtual bool unpackZip(const std::string& source, const std::string& destination) = 0;
    virtual void closeWindow() = 0;
    // Installs the native package; `launcherSha1` is the digest the launcher it
    // brings must have (the manifest's), or nothing moves into place.
    // `dropped`: entries the release before installed and this one lacks;
    // they leave the bundle with the swap (see PlatformOSX).
    virtual void unpackUpdater(const File& archive, const std::string& launcherSha1,
                               const std::vector<BundleIndex::Entry>& dropped, Settings& settings,
                               Window& window) = 0;
    // Fills the staging directory by `stage` (given its path; true when every
    // entry is in) instead of unpacking a package, then installs it as
    // unpackUpdater does; nothing moves when `stage` returns false.
    using StageEntries = std::function<bool(const std::string& stagingDir)>;
    virtual void installStaged(const StageEntries& stage, const std::string& launcherSha1,
                               const std::vector<BundleIndex::Entry>& dropped, Settings& settings,
                               Window& window) = 0;
    // The Java launcher library, relative to a runtime's version directory.
    virtual std::string getJavaExecutablePath() = 0;
    virtual bool isWindows() = 0;
    virtual bool isOSX() = 0;

    // Starts the application bundle at `bundlePath` as a separate, detached
    // process with `arguments`; does not wait. False when it could not start.
    // (The workspace launch the launch entry and the start task need; it sits
    // here so that tests can record it.)
    virtual bool launchBundle(const std::string& bundlePath, const std::vector<std::string>& arguments) = 0;
};
