/*
 * Exercises a delayed notice through a real pipe: the notice writes to one end, and the test reads
 * the other with a timeout. One test lets a short delay run out and expects the text once; the
 * other cancels a long delay and expects a quick end and no output.
 */
#include "main/DelayedNotice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose read end never blocks.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(mFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            // The destructor skips -1 and poll ignores it, so read() then returns an empty string.
            mFds[0] = mFds[1] = -1;
        }
    }
    ~Pipe()
    {
        for (const int fd : mFds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writeEnd() const { return mFds[1]; }

    // What arrives within `timeoutMs` of the first byte, or of the call when none comes.
    std::string read(int timeoutMs) const
    {
        std::string text;
        pollfd readable{mFds[0], POLLIN, 0};
        // After the first bytes, 50 ms of silence ends the loop, so read(5000) rarely takes five
        // seconds.
        while (::poll(&readable, 1, text.empty() ? timeoutMs : 50) > 0) {
            char buffer[256];
            const ssize_t got = ::read(mFds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    int mFds[2];
};

TEST(DelayedNotice, WrittenOnceWhenStillWantedAfterTheDelay)
{
    Pipe pipe;
    // Declared after the pipe, so destroyed first, while the descriptor is still open.
    DelayedNotice notice(pipe.writeEnd(), "Checking for updates…\n", std::chrono::milliseconds(20));
    EXPECT_EQ(pipe.read(5000), "Checking for updates…\n");
    notice.cancel();
    EXPECT_EQ(pipe.read(0), "") << "once only";
}

TEST(DelayedNotice, CancelBeforeTheDelayEndsTheWaitAtOnceAndWritesNothing)
{
    Pipe pipe;
    const auto start = Clock::now();
    {
        DelayedNotice notice(pipe.writeEnd(), "late\n", std::chrono::seconds(60));
        notice.cancel();
        notice.cancel();  // and the destructor's: each one harmless
    }
    // The inner scope puts the destructor inside the measured time too.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(pipe.read(100), "");
}

}  // namespace
