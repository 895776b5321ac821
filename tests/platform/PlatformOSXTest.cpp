/*
 * Checks the paths PlatformOSX derives from command-line options, the running executable and HOME,
 * together with its system name and its change of working directory. Expected values are mostly
 * computed at run time, from /proc/self/exe, uname and the temporary directory, so they hold on
 * whichever machine runs the tests. Environment and working directory belong to the whole process
 * and are therefore changed through scoped helpers, while the system log test needs its own mounts
 * and runs in a child process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <sys/utsname.h>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"
#include "platform/posix/PosixFacilities.h"
#include "settings/Settings.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Resolves the /proc link to the real path of the test binary, the value expected whenever no
// usable option is given.
std::string thisExecutable()
{
    return fs::canonical("/proc/self/exe").string();
}

class PlatformOSXTest : public ::testing::Test {
protected:
    PlatformOSXTest()
        : mLog(mDir.file("log.txt"), false, true)
        , mPlatform(mLog, BundleInfo::kDefaultDataFolder)
    {
    }

    // The log file lies inside mDir and mPlatform is built on mLog, so this order of declaration
    // has to stay.
    TempDir mDir;
    LogFile mLog;
    PlatformOSX mPlatform;
};

} // namespace

TEST_F(PlatformOSXTest, ExecutableNameFromOptionOrSystem)
{
    const std::string system = thisExecutable();
    // The first option with a value wins, and the value is taken as it stands, neither checked for
    // existence nor made absolute. The value must be a separate argument: a trailing option or the
    // "=" form falls back to the system's answer, as does an empty list.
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

// The system log is a datagram socket at /dev/log. The child gets a /dev of
// its own (a private mount namespace), binds that socket itself and prints
// what reached it; the lines never go to standard error.
TEST_F(PlatformOSXTest, ExecutableNameLogsToTheSystemLog)
{
    const ChildResult result = ChildProcess::runFunction([this] {
        // The order matters: the new namespace comes first, then its mounts are made private,
        // because with shared propagation the tmpfs over /dev would also appear outside the child.
        // Status 77 tells the parent to skip, unlike 2 for failed setup and 3 for a missing
        // message.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
            return 77;
        }
        // Bound before the platform is called, since a datagram sent while nobody listens is lost.
        const int sink = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (sink < 0 || ::bind(sink, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return 2;
        }
        // Standard error joins the captured output, so anything written there would show up
        // between the brackets.
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
            return 2;
        }
        std::fprintf(stdout, "stderr:[");
        // Without this flush the opening bracket could stay in the buffer and come out after text
        // written directly to standard error.
        std::fflush(stdout);
        mPlatform.getApplicationExecutableName({"prog", "--nativeExecutable", "/a/b"});
        mPlatform.getApplicationExecutableName({"prog"});
        std::fprintf(stdout, "]\n");
        char datagram[4096];
        for (int i = 0; i < 2; ++i) {
            // The messages are already queued when the calls return, so not waiting turns a
            // missing one into status 3 instead of a hang.
            const ssize_t got = ::recv(sink, datagram, sizeof datagram, MSG_DONTWAIT);
            if (got <= 0) {
                return 3;
            }
            // A datagram has no terminating zero, so its length limits the printing.
            std::fprintf(stdout, "syslog:%.*s\n", static_cast<int>(got), datagram);
        }
        return 0;
    });
    if (result.exitStatus == 77) {
        GTEST_SKIP() << "a mount namespace of its own is needed to stand in for the system log";
    }
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const std::string system = thisExecutable();
    EXPECT_NE(result.output.find("stderr:[]\n"), std::string::npos) << result.output;
    // The search starts at the colon, leaving out the priority, time and program tag that precede
    // a system log message.
    EXPECT_NE(result.output.find(": Found executable path: /a/b\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(": Claimed it found a path: " + system + " (" + system + ") 4096\n"),
              std::string::npos)
        << result.output;
}

TEST_F(PlatformOSXTest, ApplicationDirFromOptionOrBundle)
{
    // For a test binary at /opt/build/tests/test_platform this is /opt/build/tests/Contents.
    const std::string bundle = PosixFacilities::bundlePathOf(thisExecutable()) + "/Contents";
    // Same rules as for the executable name; the capital N row shows that letter case counts.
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
    // "Contents/MacOS" is cut off only as two whole path components directly above the program, so
    // NotContents stays and a nested bundle yields the inner one. Otherwise the program's own
    // directory is the answer, and at the root it is "/", not an empty string.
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
    // The fields follow in this order with single spaces, for example "OSX Linux 6.1.0 x86_64".
    EXPECT_EQ(mPlatform.getOSFriendlyName(),
              std::string("OSX ") + name.sysname + " " + name.release + " " + name.machine);
}

TEST_F(PlatformOSXTest, AppFolderFollowsHomeAndIsNotCreated)
{
    const ScopedEnvironmentVariable home("HOME", mDir.path());
    // Nothing below the temporary HOME exists yet, so the last check shows that asking for the
    // folder only composes a path.
    const std::string expected = mDir.path() + "/Library/Application Support/larkspire";
    EXPECT_EQ(getOSXAppFolder("larkspire"), expected);
    EXPECT_EQ(mPlatform.getAppDataFolder(), expected);
    EXPECT_EQ(getOSXAppFolder("heroes-online"), mDir.path() + "/Library/Application Support/heroes-online");
    EXPECT_EQ(PlatformOSX(mLog, "heroes-online").getAppDataFolder(), getOSXAppFolder("heroes-online"));
    EXPECT_FALSE(fs::exists(mDir.file("Library")));
}

TEST_F(PlatformOSXTest, SetRunDirChangesTheWorkingDirectoryOrNothing)
{
    const ScopedWorkingDirectory restore;
    mPlatform.setRunDir(mDir.path());
    // The system reports the working directory with symbolic links resolved, so the temporary path
    // has to be resolved as well before comparing.
    const std::string canonical = fs::canonical(mDir.path()).string();
    EXPECT_EQ(ScopedWorkingDirectory::current(), canonical);
    mPlatform.setRunDir(mDir.file("missing"));
    EXPECT_EQ(ScopedWorkingDirectory::current(), canonical) << "a failed change keeps the old directory";
}
