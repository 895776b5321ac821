#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/utsname.h>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "platform/posix/PosixFacilities.h"
#include "settings/Settings.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string thisExecutable()
{
    return fs::canonical("/proc/self/exe").string();
}

class PlatformOSXTest : public ::testing::Test {
protected:
    PlatformOSXTest()
        : mLog(mDir.file("log.txt"), false, true)
        , mPlatform(mLog)
    {
    }

    TempDir mDir;
    LogFile mLog;
    PlatformOSX mPlatform;
};

} // namespace

TEST_F(PlatformOSXTest, ExecutableNameFromOptionOrSystem)
{
    const std::string system = thisExecutable();
    const struct {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"prog", "--nativeExecutable", "/no/such/launcher"}, "/no/such/launcher"},
        {{"prog", "--nativeExecutable", "relative/x", "--nativeExecutable", "/second"}, "relative/x"},
        {{"prog", "--nativeExecutable"}, system},
        {{"prog", "--nativeExecutable=/x"}, system},
        {{"prog"}, system},
        {{}, system},
    };
    for (const auto& c : cases) {
        const std::string joined = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mPlatform.getApplicationExecutableName(c.arguments), c.expected) << joined;
    }
}

TEST_F(PlatformOSXTest, ExecutableNameLogsToTheSystemLog)
{
    ::testing::internal::CaptureStderr();
    mPlatform.getApplicationExecutableName({"prog", "--nativeExecutable", "/a/b"});
    mPlatform.getApplicationExecutableName({"prog"});
    const std::string system = thisExecutable();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Found executable path: /a/b\nClaimed it found a path: " + system + " (" + system + ") 4096\n");
}

TEST_F(PlatformOSXTest, ApplicationDirFromOptionOrBundle)
{
    const std::string bundle = PosixFacilities::bundlePathOf(thisExecutable()) + "/Contents";
    const struct {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"prog", "--nativeStartupPath", "/A.app/Contents"}, "/A.app/Contents"},
        {{"prog", "--nativeStartupPath", "first", "--nativeStartupPath", "second"}, "first"},
        {{"prog", "--nativeStartupPath"}, bundle},
        {{"prog", "--nativeStartupPath=/A.app"}, bundle},
        {{"prog", "--NativeStartupPath", "/A.app"}, bundle},
        {{"prog"}, bundle},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mPlatform.getApplicationDir(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }
}

TEST(PosixFacilities, BundlePathOfAnExecutable)
{
    const struct {
        const char* executable;
        const char* expected;
    } cases[] = {
        {"/Applications/Larkspire.app/Contents/MacOS/launcher", "/Applications/Larkspire.app"},
        {"/x/Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater",
         "/x/Larkspire.app/Contents/Larkspire Updater.app"},
        {"/opt/build/tests/test_platform", "/opt/build/tests"},
        {"/x/NotContents/MacOS/launcher", "/x/NotContents/MacOS"},
        {"/Contents/MacOS/launcher", "/"},
        {"/launcher", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosixFacilities::bundlePathOf(c.executable), c.expected) << c.executable;
    }
}

TEST_F(PlatformOSXTest, FriendlyNameIsOSXAndTheSystemVersion)
{
    struct utsname name;
    ASSERT_EQ(::uname(&name), 0);
    EXPECT_EQ(mPlatform.getOSFriendlyName(),
              std::string("OSX ") + name.sysname + " " + name.release + " " + name.machine);
}

TEST_F(PlatformOSXTest, AppFolderFollowsHomeAndIsNotCreated)
{
    const ScopedEnvironmentVariable home("HOME", mDir.path());
    const std::string expected = mDir.path() + "/Library/Application Support/larkspire";
    EXPECT_EQ(getOSXAppFolder(), expected);
    EXPECT_EQ(mPlatform.getAppDataFolder(), expected);
    EXPECT_FALSE(fs::exists(mDir.file("Library")));
}

TEST_F(PlatformOSXTest, SetRunDirChangesTheWorkingDirectoryOrNothing)
{
    const ScopedWorkingDirectory restore;
    mPlatform.setRunDir(mDir.path());
    const std::string canonical = fs::canonical(mDir.path()).string();
    EXPECT_EQ(ScopedWorkingDirectory::current(), canonical);
    mPlatform.setRunDir(mDir.file("missing"));
    EXPECT_EQ(ScopedWorkingDirectory::current(), canonical) << "a failed change keeps the old directory";
}
