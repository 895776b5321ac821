/*
 * Wires log, cursor and platform to one temporary root, then builds Settings on them on request.
 */
#include "support/SettingsFixture.h"

#include <filesystem>
#include <fstream>

SettingsFixture::SettingsFixture()
    : SettingsFixture(Options())
{
}

// The root is made canonical so that paths still compare equal when the temporary directory is
// reached through a symbolic link.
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

void SettingsFixture::writeUnsignedPlist()
{
    std::filesystem::create_directories(mPlatform.mApplicationDir);
    std::ofstream(mPlatform.mApplicationDir + "/Info.plist", std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>launcher</string></dict></plist>\n";
}

Settings& SettingsFixture::build(std::vector<std::string> arguments)
{
    mArguments = std::move(arguments);
    // The new object is built before the old one is destroyed; references from an earlier build()
    // dangle afterwards.
    mSettings = std::make_unique<Settings>(&mPlatform, mArguments, &mDecisions);
    return *mSettings;
}
