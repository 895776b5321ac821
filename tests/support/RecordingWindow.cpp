/*
 * Turns calls on a window into strings such as "setProgress:40", so that a test can check them or
 * wait for them from another thread. The setters and show all go through record, which stores the
 * string, wakes waiters and then runs the test's callback. The call list and the callback share
 * one mutex.
 */
#include "support/RecordingWindow.h"

#include <chrono>

RecordingWindow::RecordingWindow(Platform* platform)
    : Window(platform)
{
}

void RecordingWindow::setProgress(int percent)
{
    record("setProgress:" + std::to_string(percent));
}

void RecordingWindow::setText(std::string text)
{
    record("setText:" + text);
}

void RecordingWindow::setSubText(std::string text)
{
    record("setSubText:" + text);
}

void RecordingWindow::show()
{
    record("show");
}

void RecordingWindow::setTitle(std::string title)
{
    record("setTitle:" + title);
}

void RecordingWindow::setIndeterminate(bool indeterminate)
{
    record(std::string("setIndeterminate:") + (indeterminate ? "1" : "0"));
}

void RecordingWindow::close()
{
    // Not added to the call list; the flag is what tells this from closeBySignal.
    notifyClose(false);
}

void RecordingWindow::closeBySignal()
{
    notifyClose(true);
}

bool RecordingWindow::hasCloseAction()
{
    return hasOnClose(false);
}

std::vector<std::string> RecordingWindow::calls()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // A copy made under the lock, so the caller can go through it while other threads still
    // record.
    return mCalls;
}

std::vector<std::string> RecordingWindow::callsStartingWith(const std::string& prefix)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> result;
    for (const std::string& call : mCalls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(call);
        }
    }
    return result;
}

bool RecordingWindow::waitFor(const std::string& prefix, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Calls recorded earlier count too, as the condition is tested before sleeping. The lock is
    // released during the wait, and the result is false if the count is not reached in time.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return countLocked(prefix) >= count; });
}

void RecordingWindow::setOnCall(std::function<void(const std::string&)> onCall)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mOnCall = std::move(onCall);
}

void RecordingWindow::record(const std::string& call)
{
    std::function<void(const std::string&)> onCall;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(call);
        // Copied so that it can run after the lock is released. The callback may then use calls,
        // setOnCall or the setters, which would deadlock on a mutex still held.
        onCall = mOnCall;
    }
    // Waiters are woken before the callback runs, so waitFor may return before it has finished.
    mChanged.notify_all();
    if (onCall) {
        onCall(call);
    }
}

// The caller must hold mMutex; locking it here again would hang waitFor, whose condition runs with
// the lock held.
size_t RecordingWindow::countLocked(const std::string& prefix) const
{
    size_t count = 0;
    for (const std::string& call : mCalls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}
