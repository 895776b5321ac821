/*
 * Starts real programs through File::launchApplication and checks what they receive, what is
 * returned and what is logged. The fixture writes a shell script that records its directory, its
 * own path and its arguments in files named after the prefix out, so out has to be the first
 * argument whenever that script runs. Each LogFile lives in an inner scope and is destroyed before
 * the log is read back and compared byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "file/File.h"
#include "file/LogFile.h"
#include "support/DescriptorListing.h"
#include "support/LogCursor.h"
#include "support/TempDir.h"

namespace {

// The UTF-8 byte-order mark. It stands once at the start of a log, so a comparison of the whole
// file has to include it.
const std::string BOM = "\xEF\xBB\xBF";

// Writes what it was started with next to the prefix given as its first
// argument; "<prefix>.done" appears last, so a reader sees complete files.
const char* const RECORDER = R"(#!/bin/sh
out="$1"
[ -n "$SLOW" ] && sleep "$SLOW"
pwd -P > "$out.cwd"
printf '%s' "$0" > "$out.argv0"
shift
for a in "$@"; do printf '%s\0' "$a"; done > "$out.args"
: > "$out.tmp" && mv "$out.tmp" "$out.done"
)";

// The script reports its directory with pwd -P, which resolves links, so the expected path must be
// resolved in the same way. A path that cannot be resolved gives an empty string.
std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Waits a bounded time for a file that a started process writes.
bool appears(const std::string& path)
{
    // The steady clock is not moved by changes of the system time. The deadline turns a program
    // that never writes its file into a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (File(path).exist()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class LaunchApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder = dir.write("bin/recorder", RECORDER);
        // The script is executed directly and not handed to a shell as text, so it needs the
        // execute bit.
        ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
        work = dir.file("work");
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        out = dir.file("out");
        logPath = dir.file("log.txt");
    }

    TempDir dir;
    std::string recorder;
    std::string work;
    std::string out;
    std::string logPath;
};

} // namespace

TEST_F(LaunchApplication, RunsTheProgramDirectlyWithTheArgumentsInTheDirectory)
{
    // After the prefix, each of the next entries holds something a shell would split, drop, expand
    // or interpret, such as a space, nothing at all, a variable, a wildcard or quotes.
    const std::vector<std::string> arguments = {
        out, "two words", "", "$HOME", "*", "a;b|c", "'q'\"", "\xC3\xBC", "--flag=1",
    };
    {
        LogFile log(logPath, false, false);
        ::setenv("SLOW", "0.3", 1);
        // SLOW reaches the script through the environment and makes it sleep before it writes
        // anything. A launch that did not wait would therefore return before the .done file
        // exists.
        EXPECT_TRUE(File(recorder).launchApplication(arguments, work, true, log));
        ::unsetenv("SLOW");
        EXPECT_TRUE(File(out + ".done").exist()) << "returns only after the program has ended";
    }
    std::string expectedArguments;
    // Starts at 1 because the script shifts the prefix away. It ends each argument with a NUL, so
    // the record begins with "two words", a NUL, and one more NUL for the empty argument.
    for (size_t i = 1; i < arguments.size(); ++i) {
        expectedArguments += arguments[i] + '\0';
    }
    EXPECT_EQ(TempDir::read(out + ".args"), expectedArguments) << "no shell took the arguments apart";
    // For a #! script $0 is the path the kernel hands to the interpreter, so this shows which path
    // was executed.
    EXPECT_EQ(TempDir::read(out + ".argv0"), recorder);
    EXPECT_EQ(TempDir::read(out + ".cwd"), realPath(work) + "\n");
    EXPECT_EQ(LogCursor(logPath).bytes(), BOM + "Launch directory " + work + "\nLaunch file: " + recorder + "\n");
}

TEST_F(LaunchApplication, WithoutWaitingAndWithoutWorkingDirectory)
{
    bool started;
    {
        LogFile log(logPath, false, false);
        ::setenv("SLOW", "0.5", 1);
        started = File(recorder).launchApplication({out}, "", false, log);
        ::unsetenv("SLOW");
        // The script sleeps half a second before writing, which leaves time for this look.
        EXPECT_FALSE(File(out + ".done").exist()) << "returns while the program still runs";
    }
    // A failed start ends the test here, before the wait of up to 20 seconds for a file that would
    // never come.
    ASSERT_TRUE(started);
    ASSERT_TRUE(appears(out + ".done"));
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(TempDir::read(out + ".cwd"), realPath(cwd) + "\n") << "the working directory is this process's";
    // The only argument is the prefix, which is shifted away, so the script's loop prints nothing.
    EXPECT_EQ(TempDir::read(out + ".args"), "");
    EXPECT_EQ(LogCursor(logPath).bytes(), BOM + "Launch file: " + recorder + "\n") << "no Launch directory line";
}

TEST_F(LaunchApplication, RelativePathsMeanWhatTheyMeanHere)
{
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    bool started;
    {
        LogFile log(logPath, false, false);
        // Both paths count from this process's directory. From inside work, where the program
        // runs, bin/recorder would not be found.
        started = File("bin/recorder").launchApplication({out}, "work", true, log);
    }
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked; later tests would otherwise run in it.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(started) << LogCursor(logPath).bytes();
    EXPECT_EQ(TempDir::read(out + ".cwd"), realPath(work) + "\n");
    // The log shows the paths as they were given, not resolved.
    EXPECT_EQ(LogCursor(logPath).bytes(), BOM + "Launch directory work\nLaunch file: bin/recorder\n");
}

TEST_F(LaunchApplication, SignalsBlockedOrIgnoredHereAreNotPassedOn)
{
    // cp copies its own status, which shows its signal mask and ignored signals.
    sigset_t terminate;
    sigset_t previousMask;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &terminate, &previousMask);
    // A blocked signal and an ignored one both survive exec, unlike a handler, which is reset.
    // Unless the launch clears them, cp would start with SIGTERM blocked and SIGPIPE ignored.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    bool started;
    {
        LogFile log(logPath, false, false);
        started = File("/bin/cp").launchApplication({"/proc/self/status", out + ".status"}, "", true, log);
    }
    // Both settings are restored before the first ASSERT that follows, since a failing one leaves
    // the test at once.
    std::signal(SIGPIPE, previousPipe);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(started);

    const std::string status = TempDir::read(out + ".status");
    const size_t blocked = status.find("SigBlk:\t");
    const size_t ignored = status.find("SigIgn:\t");
    // If a label were missing, npos + 8 would wrap round to 7 and the numbers would be read from
    // an unrelated place.
    ASSERT_NE(blocked, std::string::npos) << status;
    ASSERT_NE(ignored, std::string::npos) << status;
    // Each label is 8 characters long with its tab, and 16 hexadecimal digits follow. Signal n is
    // bit n - 1, so a blocked SIGTERM (15) would show as 0x4000.
    EXPECT_EQ(std::stoull(status.substr(blocked + 8, 16), nullptr, 16), 0u) << status;
    // The C library keeps its own two real-time signals (32, 33) ignored across
    // the spawn and sets them up again in the new program; signals 1-31 are clean.
    EXPECT_EQ(std::stoull(status.substr(ignored + 8, 16), nullptr, 16) & 0x7FFFFFFFu, 0u) << status;
}

TEST_F(LaunchApplication, AProgramThatStartsAndFailsCountsAsStarted)
{
    const struct {
        const char* name;
        const char* ending;
    } cases[] = {{"exit status 3", "exit 3"}, {"ended by a signal", "kill -TERM $$"}};
    for (const auto& c : cases) {
        // The script creates its marker before it ends badly, which proves that it ran. $$ is the
        // shell's own process id, so the second case kills itself.
        const std::string program = dir.write("bin/failing", std::string("#!/bin/sh\n: > \"$1\"\n") + c.ending + "\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        const std::string marker = out + "-" + c.name;
        const std::string path = dir.file(std::string("log-") + c.name);
        {
            LogFile log(path, false, false);
            EXPECT_TRUE(File(program).launchApplication({marker}, "", true, log)) << c.name;
        }
        EXPECT_TRUE(File(marker).exist()) << c.name;
        // The log holds the launch line alone; how the program ended is not recorded, although the
        // launch waited for it.
        EXPECT_EQ(TempDir::read(path), BOM + "Launch file: " + program + "\n") << c.name;
    }
}

TEST_F(LaunchApplication, FailedStartsAreLoggedAndReported)
{
    const std::string plain = dir.write("bin/plain.txt", "just text\n");
    // This file gets the execute bit but begins with neither #! nor a binary header, so the
    // failure comes from exec itself and not from a permission check.
    const std::string garbage = dir.write("bin/garbage", "\x01\x02\x03 not a program");
    ::chmod(garbage.c_str(), 0755);
    const struct {
        const char* name;
        std::string program;
        std::string workingDirectory;
        std::string reason;
    } cases[] = {
        {"missing program", dir.file("bin/none"), "", "launch path not accessible (No such file or directory)"},
        {"not executable", plain, "", "launch path not accessible (Permission denied)"},
        {"a directory", dir.file("bin"), "", "launch path not accessible (Permission denied)"},
        {"no program format", garbage, "", "launch path not executable (Exec format error)"},
        {"missing working directory", recorder, dir.file("gone"),
         "working directory does not exist (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string("log-") + c.name);
        {
            LogFile log(path, false, false);
            EXPECT_FALSE(File(c.program).launchApplication({out}, c.workingDirectory, true, log)) << c.name;
        }
        // The directory line is expected even when that directory is missing, ahead of the launch
        // line and the reason.
        const std::string directoryLine =
            c.workingDirectory.empty() ? "" : "Launch directory " + c.workingDirectory + "\n";
        EXPECT_EQ(TempDir::read(path), BOM + directoryLine + "Launch file: " + c.program +
                                           "\nNSInvalidArgumentException\n" + c.reason + "\n")
            << c.name;
    }
    EXPECT_FALSE(File(out + ".done").exist()) << "nothing ran";
}

// Whatever this process holds (its log, a file being written, a descriptor some
// library left inheritable), a started program has 0, 1 and 2 only, waited for
// or not.
TEST_F(LaunchApplication, TheProgramReceivesOnlyTheStandardDescriptors)
{
    const std::string lister = dir.write("bin/lister", DescriptorListing::script(out));
    ASSERT_EQ(::chmod(lister.c_str(), 0755), 0);
    // Stays open through both rounds below, as does the file being written, so either could leak
    // into the program.
    const DescriptorListing::InheritableDescriptor inheritable;
    ASSERT_GE(inheritable.get(), 0);
    File written(dir.file("being-written.bin"));
    ASSERT_TRUE(written.openFile(std::ios::out | std::ios::binary));
    ASSERT_TRUE(written.isFileOpen());
    // The report is deleted at the start of each round; otherwise the one from the first round
    // would satisfy the second.
    for (const bool wait : {true, false}) {
        ::unlink(out.c_str());
        {
            LogFile log(logPath, false, false);
            ASSERT_TRUE(File(lister).launchApplication({}, work, wait, log)) << "wait " << wait;
        }
        // Without waiting, the launch may return before the lister has created its report.
        ASSERT_TRUE(appears(out)) << "wait " << wait;
        const std::string report = TempDir::read(out);
        EXPECT_EQ(DescriptorListing::inherited(report), (std::set<int>{0, 1, 2})) << "wait " << wait << "\n"
                                                                                   << report;
    }
}
