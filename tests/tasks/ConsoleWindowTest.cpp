/*
 * Exercises ConsoleWindow on real descriptors and real signals: a pipe shows the plain line
 * output, a pseudo-terminal the line redrawn in place, and signals sent to the test's own process
 * reach the close action. Output is collected with readUntil, which gives up at a deadline, and
 * Latch lets the test thread wait for an action that runs on the window's watcher. Where the
 * signal is meant to end the process, the window lives in the child of a death test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tasks/ConsoleWindow.h"

namespace {

// Both ends of a pipe or a pseudo-terminal, closed on destruction.
struct Channel {
    // -1 marks an end that was never opened or is already closed, and the destructor skips it. The
    // struct owns its descriptors, so a copy would close them twice.
    int reader = -1;
    int writer = -1;
    ~Channel()
    {
        for (int fd : {reader, writer}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

// Everything readable within `timeoutMs`, until `expected` has appeared.
std::string readUntil(int fd, const std::string& expected, int timeoutMs)
{
    std::string text;
    // One deadline for all reads together, so output that trickles in cannot stretch the wait. The
    // text is searched as a whole because `expected` may be split over two reads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(expected) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        struct pollfd entry = {fd, POLLIN, 0};
        // Zero is a timeout and a negative value an error; both end the loop, and the caller gets
        // what has arrived so far.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        // Zero means that the writing end is closed and the pipe drained.
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

TEST(ConsoleWindow, PipeGetsAPlainLineWheneverTheTextChanges)
{
    Channel pipe;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pipe.reader = fds[0];
    pipe.writer = fds[1];
    {
        // The inner scope destroys the window before its descriptor is closed. Repeating the same
        // text adds no line, and neither do the progress, the sub text and the busy state.
        ConsoleWindow window(nullptr, pipe.writer);
        window.show();
        window.setText("Downloading runtime");
        window.setProgress(47);
        window.setSubText("12.34 / 26.20 MB");
        window.setText("Downloading runtime");
        window.setIndeterminate(true);
        window.setText("Setting up runtime");
    }
    ::close(pipe.writer);
    // Keeps the destructor from closing the number again, which could by then belong to another
    // descriptor.
    pipe.writer = -1;
    // The byte \xff is not expected in the output, so the read goes on to the end of the pipe and
    // surplus lines would show up in the comparison.
    EXPECT_EQ(readUntil(pipe.reader, "\xff", 2000), "Downloading runtime\nSetting up runtime\n");
}

TEST(ConsoleWindow, TerminalRedrawsOneLineInPlace)
{
    Channel terminal;
    // The test holds the master side and the window writes to the other side, which is a terminal
    // to it.
    terminal.reader = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal.reader, 0);
    ASSERT_EQ(::grantpt(terminal.reader), 0);
    ASSERT_EQ(::unlockpt(terminal.reader), 0);
    terminal.writer = ::open(::ptsname(terminal.reader), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal.writer, 0);

    ConsoleWindow window(nullptr, terminal.writer);
    window.setText("Downloading runtime");
    window.setProgress(47);
    window.setSubText("12.34 / 26.20 MB");
    // The bar has 20 cells: 47% of 20 is 9.4, so nine "=", one ">" and ten blanks. \r goes back to
    // the first column and \x1b[K erases what a longer line left behind.
    const std::string line = "\rDownloading runtime  [=========>          ] 47%  12.34 / 26.20 MB\x1b[K";
    EXPECT_NE(readUntil(terminal.reader, line, 2000).find(line), std::string::npos);

    window.setProgress(100);
    window.setSubText("");
    // At 100% all 20 cells are "=" with no ">", and an empty sub text leaves no blanks after the
    // percentage.
    const std::string full = "\rDownloading runtime  [====================] 100%\x1b[K";
    EXPECT_NE(readUntil(terminal.reader, full, 2000).find(full), std::string::npos);

    // Busy: the watcher turns the spinner on its own, one frame per tick.
    window.setText("Setting up runtime");
    window.setIndeterminate(true);
    // Reads up to the "-" frame, so the "|" and "/" frames checked next have to be in the text
    // collected by then.
    const std::string spun = readUntil(terminal.reader, "\rSetting up runtime  -\x1b[K", 3000);
    EXPECT_NE(spun.find("\rSetting up runtime  |\x1b[K"), std::string::npos) << spun;
    EXPECT_NE(spun.find("\rSetting up runtime  /\x1b[K"), std::string::npos) << spun;
    EXPECT_NE(spun.find("\rSetting up runtime  -\x1b[K"), std::string::npos) << spun;
}

// Counts calls instead of holding a flag, so a raise that comes before the wait is not lost and
// repeated signals can be told apart.
class Latch {
public:
    void raise()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        mRaised.notify_all();
    }
    bool waitFor(int count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is tested under the lock before sleeping and again on timeout, so the
        // result says whether the count was reached.
        return mRaised.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mCount >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mRaised;
    int mCount = 0;
};

TEST(ConsoleWindow, TerminationSignalsRunTheCloseActionOnTheWatcher)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Channel pipe{fds[0], fds[1]};
    // Shared with the close action, which holds its own reference and so keeps the latch alive for
    // as long as the action exists.
    auto closes = std::make_shared<Latch>();
    {
        ConsoleWindow window(nullptr, pipe.writer);
        window.setOnClose([closes] { closes->raise(); });
        int expected = 0;
        EXPECT_FALSE(window.closedBySignal());
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // Sent to the process, as a terminal or `kill` does; the process survives.
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            EXPECT_TRUE(closes->waitFor(++expected, 5000)) << "signal " << signal;
            // The run stops without starting the game.
            EXPECT_TRUE(window.closedBySignal()) << "signal " << signal;
        }
    }
    // The destructor stopped the watcher (it returned) and the default mask is back.
    sigset_t mask;
    // With a null set the call changes nothing and just reads the current mask of this thread.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
}

TEST(ConsoleWindowDeathTest, ASignalWithNothingToCancelEndsTheProcess)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Runs in a child process, since the signal is meant to kill it. The empty function
        // replaces the action set before it, leaving nothing to cancel; reaching _Exit(0) would
        // count as a normal exit and fail the expectation.
        EXPECT_EXIT(
            {
                ConsoleWindow window(nullptr, STDERR_FILENO);
                window.setOnClose([] {});
                window.setOnClose({});
                ::kill(::getpid(), signal);
                // Bounded: the watcher ends the process well before this.
                ::sleep(10);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "")
            << "signal " << signal;
    }
}

// A signal passes an action that only a Cancel reaches: the process ends as
// with nothing to cancel.
TEST(ConsoleWindowDeathTest, ASignalPassesACancelOnlyActionAndEndsTheProcess)
{
    // If the signal did run the cancel action, the child would exit with 0 instead of dying from
    // SIGTERM, and the test would fail.
    EXPECT_EXIT(
        {
            ConsoleWindow window(nullptr, STDERR_FILENO);
            window.setOnCancel([] { std::_Exit(0); });
            ::kill(::getpid(), SIGTERM);
            // Bounded: the watcher ends the process well before this.
            ::sleep(10);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
