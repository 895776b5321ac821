#include "tasks/LogHeartbeat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

LogHeartbeat::LogHeartbeat(std::string logPath, Clock clock, std::chrono::milliseconds interval)
    : mLogPath(std::move(logPath))
    , mClock(std::move(clock))
    , mInterval(interval)
{
}

void LogHeartbeat::onProgress(std::uint64_t downloaded)
{
    if (mLogPath.empty() || downloaded <= mDownloaded) {
        return;
    }
    mDownloaded = downloaded;
    const auto now = mClock();
    if (mTouched && now - mLastTouch < mInterval) {
        return;
    }
    mTouched = true;
    mLastTouch = now;
    // A link at the log's name is touched itself, never what it leads to.
    ::utimensat(AT_FDCWD, mLogPath.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}
