#pragma once

// Shows a download's progress in the window, at most once per 100 ms and not in
// the first 100 ms of an attempt. Called from the transport's thread; one
// object per attempt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class Window;

class DownloadProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The attempt starts now, by `clock`.
    DownloadProgress(Window& window, Clock clock);

    void onProgress(std::uint64_t downloaded, std::uint64_t total);

    // "12.34 / 26.20 MB": sizes in units of 1000000 bytes.
    static std::string formatSizes(std::uint64_t downloaded, std::uint64_t total);
    // 0 to 100; 0 when the total is unknown (0, or all bits set).
    static int percentOf(std::uint64_t downloaded, std::uint64_t total);

private:
    Window& mWindow;
    Clock mClock;
    std::chrono::steady_clock::time_point mLastUpdate;
};
