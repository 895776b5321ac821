#include "config/LauncherConfiguration.h"

#include <strings.h>

#include <ostream>

#include "config/JsonParser.h"
#include "file/LogFile.h"
#include "http/HTTPRequest.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log)
    : mLoaded(false)
    , mAppSize(0)
    , mRuntimeSize(0)
    , mLauncherSize(0)
    , mLog(log)
    , mSettings(settings)
    , mPlatform(platform)
{
    // Without an installed runtime there is nothing to fall back on, so the
    // manifest is worth more patience.
    const int tries = mSettings.mJavaVersion.empty() ? 3 : 1;
    const std::string url = mSettings.mManifestUrl;
    mLog << "LauncherConfiguration from: " << url << std::endl;
    // Allowed for a private mirror that has no certificate; an https address
    // is never followed to plain http.
    if (strncasecmp(url.c_str(), "http://", 7) == 0) {
        mLog << "Warning: the manifest address is plain http; nothing protects what it serves" << std::endl;
    }

    HTTPRequest request(url);
    request.setNumberOfDownloadTries(tries);
    request.setOnAttemptFailed([this, tries, &url](int attempt, const std::string& reason) {
        mLog << "Manifest download attempt " << attempt << " of " << tries << " for " << url << " failed: " << reason
             << std::endl;
    });
    request.send();
    const HTTPResponse& response = request.getResponse();
    if (response.getStatus() == HTTPResponse::StatusCompleted && response.getResponseCode() >= 400) {
        mLog << "Manifest download attempt " << response.getDownloadTries() << " of " << tries << " for " << url
             << " failed: HTTP " << response.getResponseCode() << std::endl;
    }
    const std::string body = request.getResponse().getBody();
    if (body.empty()) {
        mLog << "Failed to download config file" << std::endl;
    }
    mLoaded = !body.empty() && JsonParser::parseLauncherConfiguration(body, *this, mSettings, *mPlatform);
}

bool LauncherConfiguration::shouldUpdateNativeLauncher()
{
    if (mSettings.mApplicationHash == mAppHash) {
        if (mSettings.mRepair) {
            mLog << "Native launcher is current, but its runtime could not start: installing it again" << std::endl;
            return true;
        }
        mLog << "Native launcher is current" << std::endl;
        return false;
    }
    mLog << "Native update needed" << std::endl;
    return true;
}

bool LauncherConfiguration::shouldUpdateJavaRuntime()
{
    if (mPlatform->isOSX() || mRuntimeVersion.empty()) {
        return false;
    }
    // Equality only: any other version, older or newer, is replaced.
    const bool outdated = mRuntimeVersion != mSettings.mJavaVersion;
    if (outdated) {
        mLog << "We need to update the java runtime!" << std::endl;
        mLog << "Java version: \"" << mRuntimeVersion << "\"\n";
        mLog << "Current Java version: \"" << mSettings.mJavaVersion << "\"\n";
    }
    return outdated;
}

bool LauncherConfiguration::shouldUpdateJavaLauncher()
{
    const bool outdated = !mLauncherHash.empty() && mLauncherHash != mSettings.mJavaLauncherHash;
    if (outdated) {
        mLog << "We need to update the java launcher!" << std::endl;
    } else {
        mLog << "Java launcher is current: " << mLauncherHash << "(" << mSettings.mJavaLauncherHash << ")"
             << std::endl;
    }
    return outdated;
}

bool LauncherConfiguration::canRunWithoutConfig() const
{
    return !mSettings.mJavaLauncherHash.empty() && !mSettings.mJavaVersion.empty();
}

bool LauncherConfiguration::needsUpdate()
{
    if (!mLoaded) {
        return canRunWithoutConfig();
    }
    return shouldUpdateNativeLauncher() || shouldUpdateJavaRuntime() || shouldUpdateJavaLauncher();
}
