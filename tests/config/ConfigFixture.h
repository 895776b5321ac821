#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/LauncherConfiguration.h"
#include "file/LogFile.h"
#include "settings/Settings.h"
#include "support/RecordingPlatform.h"
#include "support/TempDir.h"

// A run's parts for the configuration tests: a log in a temporary directory, a
// recording platform ("osx", 64-bit) and Settings built on them without
// touching $HOME or the current directory.
class ConfigFixture : public ::testing::Test {
protected:
    ConfigFixture()
        : log(dir.file("nativelog.txt"), false, false)
        , platform(log)
    {
        platform.mChangeDirectory = false;
        platform.mAppDataFolder = dir.path();
        platform.mApplicationDir = dir.path();
        platform.mExecutableName = dir.file("launcher");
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
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/launcher.json";
    }

    std::unique_ptr<LauncherConfiguration> makeConfiguration()
    {
        return std::make_unique<LauncherConfiguration>(&platform, *settings, log);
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

private:
    size_t mSeen = 0;
};
