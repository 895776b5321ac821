/*
 * Turns raw byte counts into a percentage and a size text for the window, dropping calls that come
 * too soon after the last shown one. onProgress checks the clock first, then passes the same two
 * counts to percentOf and formatSizes, which keep no state.
 */
#include "tasks/DownloadProgress.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "tasks/Window.h"

namespace {

constexpr std::chrono::milliseconds kUpdateInterval(100);
constexpr std::uint64_t kUnknownTotal = std::numeric_limits<std::uint64_t>::max();

} // namespace

// mLastUpdate calls mClock, so mClock must stay declared before it.
DownloadProgress::DownloadProgress(Window& window, Clock clock)
    : mWindow(window)
    , mClock(std::move(clock))
    , mLastUpdate(mClock())
{
}

void DownloadProgress::onProgress(std::uint64_t downloaded, std::uint64_t total)
{
    const auto now = mClock();
    // Whole milliseconds, truncated; exactly 100 does not count yet.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastUpdate) <= kUpdateInterval) {
        return;
    }
    // Moves only when something is shown; dropped calls do not postpone the next update.
    mLastUpdate = now;
    mWindow.setProgress(percentOf(downloaded, total));
    mWindow.setSubText(formatSizes(downloaded, total));
}

std::string DownloadProgress::formatSizes(std::uint64_t downloaded, std::uint64_t total)
{
    const float downloadedMB = static_cast<float>(downloaded) / 1000000.0f;
    const float totalMB = static_cast<float>(total) / 1000000.0f;
    char text[96];
    std::snprintf(text, sizeof(text), "%.2f / %.2f MB", static_cast<double>(downloadedMB),
                  static_cast<double>(totalMB));
    return text;
}

int DownloadProgress::percentOf(std::uint64_t downloaded, std::uint64_t total)
{
    // An unknown length would give nonsense, and a zero one a division by zero.
    if (total == 0 || total == kUnknownTotal) {
        return 0;
    }
    const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    // The cast truncates: 999 of 1000 bytes gives 99, and more bytes than the total gives 100.
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}
