/*
 * Turns the built settings and a few answers of the platform into labelled log lines, reading the
 * fields directly, so the settings must be complete before the call. The manifest key's state is
 * condensed to a single line, and the bundle and the platform then add their own reports.
 */
#include "main/RuntimeInfo.h"

#include <ostream>

#include "file/LogFile.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

void printRuntimeInfo(Platform* platform, LogFile& log, Settings& settings)
{
    log << "Native Launcher Version: " << settings.mNativeLauncherVersion << std::endl;
    log << "Operating System: " << platform->getOSFriendlyName() << std::endl;
    log << "Application Hash: " << settings.mApplicationHash << std::endl;
    log << "Application Data directory: " << platform->getAppDataFolder() << std::endl;
    log << "Executable Path: " << settings.mExecutable.getPath() << std::endl;
    log << "App Directory dir: " << settings.mAppDirectory << std::endl;
    log << "Start dir: " << settings.mStartDir.getPath() << std::endl;
    log << "Launcher dir: " << settings.mLauncherDir.getPath() << std::endl;
    log << "TmpDir dir: " << settings.mTmpDir.getPath() << std::endl;
    log << "Java Launcher hash: " << settings.mJavaLauncherHash << std::endl;
    log << "Java Version: " << settings.mJavaVersion << std::endl;
    // As a number, so the line reads 1 or 0 whatever the stream's boolalpha flag says.
    log << "x64: " << (settings.mIs64Bit ? 1 : 0) << std::endl;
    log << "Product name: " << settings.mProductName << std::endl;
    const ManifestKeys& keys = settings.mManifestKeys;
    // The keys are counted only once Unsigned and Untrusted are ruled out: one key logs "set",
    // three log "set, 3 keys".
    if (keys.state() == ManifestKeys::State::Unsigned) {
        log << "Manifest public key: none" << std::endl;
    } else if (keys.state() == ManifestKeys::State::Untrusted) {
        log << "Manifest public key: unusable, no manifest is trusted: " << keys.reason() << std::endl;
    } else if (keys.keys().size() == 1) {
        log << "Manifest public key: set" << std::endl;
    } else {
        log << "Manifest public key: set, " << keys.keys().size() << " keys" << std::endl;
    }
    settings.mBundleInfo.report(log);
    // Gets no log from here: the platform itself decides where these lines go.
    platform->printProxyInformation();
}
