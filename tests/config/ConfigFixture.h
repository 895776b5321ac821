#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "support/SettingsFixture.h"
#include "support/TestHttpServer.h"

// A run's parts for the configuration tests: a log in a temporary directory, a
// recording platform ("osx", 64-bit) and Settings of an unsigned product (an
// Info.plist without LKPublicKey) built on them without
// touching $HOME or the current directory (the shared SettingsFixture, under
// the names these suites use).
class ConfigFixture : public ::testing::Test {
protected:
    ConfigFixture()
    {
        settingsFixture.writeUnsignedPlist();
        settingsFixture.build({"launcher", "--workDir", dir.file("work")});
        settings->mApplicationHash.clear();
        settings->mJavaVersion.clear();
        settings->mJavaLauncherHash.clear();
        settings->mManifestUrl = unreachableUrl();
        skipLog();
    }

    // Nothing listens there: a configuration built on it stays empty and unloaded.
    static std::string unreachableUrl()
    {
        return "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) + "/launcher.json";
    }

    std::unique_ptr<LauncherConfiguration> makeConfiguration()
    {
        return std::make_unique<LauncherConfiguration>(&platform, *settings, decisions, log);
    }

    // What was logged since the last call (the byte-order mark never shows).
    std::string newLog()
    {
        log << "";  // flushes lines that ended with a plain newline
        return settingsFixture.mLogCursor.fresh();
    }
    void skipLog() { newLog(); }

    SettingsFixture settingsFixture{{SettingsFixture::Layout::InRoot, "nativelog.txt"}};
    TempDir& dir = settingsFixture.mDir;
    LogFile& log = settingsFixture.mLog;
    RecordingPlatform& platform = settingsFixture.mPlatform;
    std::vector<std::string>& arguments = settingsFixture.mArguments;
    std::unique_ptr<Settings>& settings = settingsFixture.mSettings;
    // What the run decided; the configurations made here read it.
    RunDecisions& decisions = settingsFixture.mDecisions;
};
