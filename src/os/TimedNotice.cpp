/*
 * Runs a callback on its own thread once a delay has passed, then at each repeat interval, until
 * cancel() sets the shared flag and joins the thread. The closing callback runs only if the first
 * one did.
 */
#include "os/TimedNotice.h"

#include <system_error>
#include <utility>

TimedNotice::TimedNotice(std::chrono::milliseconds delay, std::chrono::milliseconds repeat,
                         std::function<void(unsigned)> due, std::function<void()> ended)
    : mDelay(delay)
    , mRepeat(repeat)
    , mDue(std::move(due))
    , mEnded(std::move(ended))
    , mDone(false)
{
    if (!mDue) {
        return;
    }
    try {
        mThread = std::thread(&TimedNotice::wait, this);
    } catch (const std::system_error&) {
        // No thread, no notice: the work goes on without it.
    }
}

TimedNotice::~TimedNotice()
{
    cancel();
}

void TimedNotice::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Set under the mutex, so the waiting thread cannot miss the change between its test and
        // its sleep.
        mDone = true;
    }
    mCancelled.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void TimedNotice::wait()
{
    std::unique_lock<std::mutex> lock(mMutex);
    const auto cancelled = [this] { return mDone; };
    if (mCancelled.wait_for(lock, mDelay, cancelled)) {
        return;
    }
    unsigned calls = 0;
    // Called with the mutex held: cancel() waits for a running callback, and a callback must not
    // call cancel() itself.
    mDue(calls++);
    if (mRepeat.count() > 0) {
        while (!mCancelled.wait_for(lock, mRepeat, cancelled)) {
            mDue(calls++);
        }
    } else {
        // With no repeat interval, the thread sleeps here so that the closing callback still waits
        // for cancel().
        mCancelled.wait(lock, cancelled);
    }
    if (mEnded) {
        mEnded();
    }
}
