// The updater's log is touched while a download's bytes come, at most once per
// interval, and never while none come: a launcher waiting for the running
// updater takes a touched log for progress.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "support/TempDir.h"
#include "tasks/LogHeartbeat.h"

namespace {

using std::chrono::seconds;

// The log's modification time, set back to a fixed moment so that a touch shows.
class Touches {
public:
    explicit Touches(std::string path)
        : mPath(std::move(path))
    {
        reset();
    }
    void reset() const
    {
        const struct timespec old[2] = {{1000, 0}, {1000, 0}};
        ::utimensat(AT_FDCWD, mPath.c_str(), old, 0);
    }
    bool touched() const
    {
        struct stat status {};
        return ::stat(mPath.c_str(), &status) == 0 && status.st_mtim.tv_sec != 1000;
    }

private:
    std::string mPath;
};

TEST(LogHeartbeat, TouchesTheLogOncePerIntervalWhileBytesCome)
{
    TempDir dir;
    const std::string log = dir.write("nativeupdaterlog.txt", "a line\n");
    const Touches touches(log);
    std::chrono::steady_clock::time_point now{};
    LogHeartbeat heartbeat(log, [&now] { return now; }, seconds(10));
    const struct {
        const char* name;
        int advanceSeconds;
        std::uint64_t downloaded;
        bool touched;
    } steps[] = {
        {"no bytes yet", 0, 0, false},
        {"the first bytes", 1, 100, true},
        {"more bytes within the interval", 5, 200, false},
        {"no more bytes after the interval", 10, 200, false},
        {"more bytes after the interval", 1, 300, true},
        {"the same count again much later", 60, 300, false},
    };
    for (const auto& step : steps) {
        touches.reset();
        now += seconds(step.advanceSeconds);
        heartbeat.onProgress(step.downloaded);
        EXPECT_EQ(touches.touched(), step.touched) << step.name;
    }
}

TEST(LogHeartbeat, WithoutALogTouchesNothing)
{
    std::chrono::steady_clock::time_point now{};
    LogHeartbeat heartbeat("", [&now] { return now; });
    heartbeat.onProgress(100); // nothing to reach, nothing to fail
}

// A link at the log's name is touched itself, never what it names.
TEST(LogHeartbeat, NeverTouchesWhatALinkAtTheLogsNameLeadsTo)
{
    TempDir dir;
    const std::string victim = dir.write("outside/victim", "untouched");
    const std::string log = dir.file("nativeupdaterlog.txt");
    ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
    const Touches victimTouches(victim);
    std::chrono::steady_clock::time_point now{};
    LogHeartbeat heartbeat(log, [&now] { return now; });
    heartbeat.onProgress(100);
    EXPECT_FALSE(victimTouches.touched());
}

} // namespace
