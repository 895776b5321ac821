/*
 * Checks the text printRuntimeInfo writes to the log, for a bare installation and for one with an
 * executable, a launcher jar and a runtime in place. A test arranges files and platform values
 * first and then calls report(), which builds the settings from an argument vector, prints them
 * and returns what the fixture's log cursor reads back. Lines that depend on the proxy settings of
 * the machine are either produced a second time by proxyReport() or cut off before comparing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "file/LogFile.h"
#include "main/RuntimeInfo.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "support/RecordingPlatform.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class RuntimeInfoTest : public ::testing::Test, protected SettingsFixture {
protected:
    RuntimeInfoTest()
        : SettingsFixture({Layout::AppBelow, "nativelog.txt"})
    {
        mPlatform.mOSFriendlyName = "OSX Linux 6.1 x86_64";
        ScopedWorkingDirectory::change(mRoot);
    }

    // The log after its byte-order mark.
    std::string report(std::vector<std::string> arguments)
    {
        printRuntimeInfo(&mPlatform, mLog, build(std::move(arguments)));
        return mLogCursor.text();
    }

    // Being a member, it is constructed before the constructor body runs and so before the process
    // is moved to the root.
    ScopedWorkingDirectory mWorkingDirectory;
};

// What the process's proxy record adds after the twelve lines (nothing unless
// the test runs with proxy variables set).
std::string proxyReport()
{
    TempDir dir;
    {
        // The inner block ends the log's life before its file is read back below.
        LogFile log(dir.file("log.txt"), false, false);
        ProxyInformation::instance.writeReport(log);
    }
    return LogCursor(dir.file("log.txt")).text();
}

} // namespace

TEST_F(RuntimeInfoTest, EmptyValuesLeaveTheLabelsAlone)
{
    // A regular file named as the work directory leaves the start directory empty, and the
    // launcher and tmp directories with it. The labels must still be printed, with nothing after
    // the colon and space.
    mDir.write("plain.txt", "x");
    mPlatform.mOSFriendlyName = "";
    mPlatform.mIs64 = false;
    EXPECT_EQ(report({"prog", "--workDir", "plain.txt"}),
              "Native Launcher Version: 302\n"
              "Operating System: \n"
              "Application Hash: \n"
              "Application Data directory: " + mRoot + "/data\n"
              "Executable Path: " + mRoot + "/app/MacOS/launcher\n"
              "App Directory dir: " + mRoot + "/app\n"
              "Start dir: \n"
              "Launcher dir: \n"
              "TmpDir dir: \n"
              "Java Launcher hash: \n"
              "Java Version: \n"
              "x64: 0\n"
              "Product name: Larkspire\n"
              "Manifest public key: unusable, no manifest is trusted: No Info.plist at " + mRoot + "/app/Info.plist\n"
              "No Info.plist at " + mRoot + "/app/Info.plist: using the built-in name, manifest address and main "
              "class\n" + proxyReport());
}

TEST_F(RuntimeInfoTest, InstalledPartsAreReported)
{
    mDir.write("app/MacOS/launcher", "abc");
    mDir.write("data/launcher.jar", "");
    fs::create_directories(mRoot + "/app/runtime/jre-x64/1.8.0_51");
    const std::string text = report({"prog", "--tmpDir", mRoot + "/tmp"});
    // The cut keeps the five characters of the label, the digit and the line break, 5 + 1 + 1 = 7,
    // so the comparison stops right after the x64 line.
    EXPECT_EQ(text.substr(0, text.find("x64: ") + 7),
              "Native Launcher Version: 302\n"
              "Operating System: OSX Linux 6.1 x86_64\n"
              "Application Hash: a9993e364706816aba3e25717850c26c9cd0d89d\n"
              "Application Data directory: " + mRoot + "/data\n"
              "Executable Path: " + mRoot + "/app/MacOS/launcher\n"
              "App Directory dir: " + mRoot + "/app\n"
              "Start dir: " + mRoot + "/data\n"
              "Launcher dir: " + mRoot + "/data\n"
              "TmpDir dir: " + mRoot + "/tmp\n"
              "Java Launcher hash: da39a3ee5e6b4b0d3255bfef95601890afd80709\n"
              "Java Version: 1.8.0_51\n"
              "x64: 1\n")
        << "the proxy report, if any, follows";
}
