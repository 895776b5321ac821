#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "file/LogFile.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"
#include "support/RecordingPlatform.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

// A run's parts for the configuration tests: a log in a temporary directory, a
// recording platform ("osx", 64-bit) and Settings built on them without
// touching $HOME or the current directory.
class ConfigFixture : public ::testing::Test {
protected:
    ConfigFixture()
        : log(dir.file("nativelog.txt"), false, false)
        , platform(log)
    {
        platform.placeIn(dir.path());
        arguments = {"launcher", "--workDir", dir.file("work")};
        settings = std::make_unique<Settings>(&platform, arguments);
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
        const std::string all = TempDir::read(dir.file("nativelog.txt"));
        const std::string fresh = all.substr(std::min(mSeen, all.size()));
        mSeen = all.size();
        return fresh;
    }
    void skipLog() { newLog(); }

    TempDir dir;
    LogFile log;
    RecordingPlatform platform;
    std::vector<std::string> arguments;
    std::unique_ptr<Settings> settings;
    // What the run decided; the configurations made here read it.
    RunDecisions decisions;

private:
    size_t mSeen = 0;
};
