#pragma once

// The manifest's values and the update decisions drawn from them. Building one
// fetches and parses the manifest; mLoaded says whether that worked, and the
// nine strings stay empty when it did not. Nothing here throws or shows
// anything to the user; the decisions write their verdicts to the log.

#include <cstdint>
#include <string>

class LogFile;
class Platform;
class Settings;

class LauncherConfiguration {
public:
    // Blocks while the manifest at settings.mManifestUrl is fetched: 3 tries
    // when no runtime is installed, else 1. The log, the settings and the
    // platform must outlive this object.
    LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log);
    LauncherConfiguration(const LauncherConfiguration&) = delete;
    LauncherConfiguration& operator=(const LauncherConfiguration&) = delete;

    // Each of the three logs its verdict every time it is asked.
    bool shouldUpdateNativeLauncher();
    // Never on macOS; never when the manifest names no runtime version.
    bool shouldUpdateJavaRuntime();
    bool shouldUpdateJavaLauncher();
    // A launcher jar and a runtime are installed; logs nothing.
    bool canRunWithoutConfig() const;
    // Without a manifest: canRunWithoutConfig(). Otherwise the three decisions
    // in order, stopping at the first that holds.
    bool needsUpdate();

    bool mLoaded;
    std::string mAppHash;
    std::string mAppLink;
    std::string mDownloadHash;
    std::string mRuntimeVersion;
    std::string mRuntimeUrl;
    std::string mRuntimeHash;
    std::string mLauncherUrl;
    std::string mLauncherLzmaHash;
    std::string mLauncherHash;
    // Byte sizes of the three downloads ("appsize", the runtime's and the
    // jar's "size"); 0 where the manifest gives none or no whole number.
    uint64_t mAppSize;
    uint64_t mRuntimeSize;
    uint64_t mLauncherSize;
    LogFile& mLog;
    // Only read.
    Settings& mSettings;
    Platform* mPlatform;
};
