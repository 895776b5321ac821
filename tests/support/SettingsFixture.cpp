#include "support/SettingsFixture.h"

#include <filesystem>

SettingsFixture::SettingsFixture()
    : SettingsFixture(Options())
{
}

SettingsFixture::SettingsFixture(const Options& options)
    : mRoot(std::filesystem::canonical(mDir.path()).string())
    , mLog(mRoot + "/" + options.logName, false, !options.logEnabled)
    , mLogCursor(mRoot + "/" + options.logName)
    , mPlatform(mLog)
{
    if (options.layout == Layout::AppBelow) {
        mPlatform.placeAppBelow(mRoot);
    } else {
        mPlatform.placeIn(mRoot);
    }
}

Settings& SettingsFixture::build(std::vector<std::string> arguments)
{
    mArguments = std::move(arguments);
    mSettings = std::make_unique<Settings>(&mPlatform, mArguments, &mDecisions);
    return *mSettings;
}
