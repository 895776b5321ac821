#pragma once

// A timed wait on a condition, on a thread of its own, for notices that are
// only wanted while something is still going on: once `delay` has passed
// without cancel(), `due` runs; then again after every `repeat` (never when
// it is zero) until cancel(), which then runs `ended` if `due` ran at all.
// Each call runs on that thread with the lock held, so cancel() ends the wait
// at once, returns only after the last call is over, and none comes after it.
// Nothing here throws: a thread that cannot be started, or an empty `due`,
// means no calls.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TimedNotice {
public:
    // `due` is given how many times it ran before. The callbacks must not
    // call cancel().
    TimedNotice(std::chrono::milliseconds delay, std::chrono::milliseconds repeat,
                std::function<void(unsigned)> due, std::function<void()> ended = {});
    // Cancels.
    ~TimedNotice();
    TimedNotice(const TimedNotice&) = delete;
    TimedNotice& operator=(const TimedNotice&) = delete;

    // Each call after the first is harmless. From the owner's thread only.
    void cancel();

private:
    void wait();

    const std::chrono::milliseconds mDelay;
    const std::chrono::milliseconds mRepeat;
    const std::function<void(unsigned)> mDue;
    const std::function<void()> mEnded;
    std::mutex mMutex;
    std::condition_variable mCancelled;
    bool mDone;
    std::thread mThread;
};
