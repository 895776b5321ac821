#pragma once

// While a download's bytes come, the updater's log is touched (its time stamp
// only) at most once per interval: a long download writes no log line, and a
// launcher started meanwhile takes a log that changes for an updater that is
// getting on. Called from the transport's thread; one object per attempt.
// Nothing here fails loudly: a log that cannot be touched only loses the sign.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class LogHeartbeat {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // "" touches nothing.
    LogHeartbeat(std::string logPath, Clock clock, std::chrono::milliseconds interval = std::chrono::seconds(10));

    // `downloaded` bytes so far; touches the log when it grew and the interval has passed.
    void onProgress(std::uint64_t downloaded);

private:
    const std::string mLogPath;
    const Clock mClock;
    const std::chrono::milliseconds mInterval;
    std::uint64_t mDownloaded = 0;
    bool mTouched = false;
    std::chrono::steady_clock::time_point mLastTouch;
};
