#pragma once

// The operating-system independent part of the platform: where the private
// Java runtimes live, which one is installed, their clean-up, the hand-off to
// the unpackers, the proxy report and the release of the window.
// Failures are reported by boolean results and empty strings; nothing here throws.

#include <memory>
#include <string>

#include "platform/Platform.h"

class LogFile;

class PlatformCommon : public Platform {
public:
    explicit PlatformCommon(LogFile& log);
    ~PlatformCommon() override;
    PlatformCommon(const PlatformCommon&) = delete;
    PlatformCommon& operator=(const PlatformCommon&) = delete;

    File getJavaDir(bool jdk, bool x64, const std::string& base) override;
    // Takes the first version directory in listing order whose name does not
    // end in "_tmp" (staging, or an old runtime being removed); versions are
    // not compared.
    std::string getLatestJava(bool jdk, bool x64, const std::string& unused) override;
    // Removes "*_tmp" directories and files named "*tmp*" in the JRE directory.
    void clearTmpFiles(Settings& settings) override;
    // Removes every runtime directory whose name is not exactly currentVersion,
    // each renamed to "<name>_old_tmp" first.
    void clearOldJREs(const std::string& currentVersion, Settings& settings) override;
    void printProxyInformation() override;
    bool unpackLZMA(const std::string& source, const std::string& destination) override;
    bool unpackZip(const std::string& source, const std::string& destination) override;
    void closeWindow() override;
    // Nothing to install on a platform without its own updater bundle.
    void unpackUpdater(const File& archive, const std::string& launcherSha1,
                       const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window) override;
    // Nor anything to stage: `stage` is not called.
    void installStaged(const StageEntries& stage, const std::string& launcherSha1,
                       const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window) override;

protected:
    // Only closeWindow touches it; nothing in the system assigns it.
    std::shared_ptr<Window> mWindow;
    LogFile& mLog;
};
