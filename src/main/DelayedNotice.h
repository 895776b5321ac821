#pragma once

// A line written once to a descriptor when it is still wanted after a delay:
// "Checking for updates…" while a manifest is slow to come. A thread waits on
// a condition with a time-out, so cancel() ends the wait at once and a notice
// that was not written never is. Nothing here throws: a thread that cannot be
// started means no notice.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class DelayedNotice {
public:
    // A negative descriptor starts nothing. The descriptor must stay open
    // until cancel() or the destructor.
    DelayedNotice(int fd, std::string text, std::chrono::milliseconds delay);
    ~DelayedNotice();
    DelayedNotice(const DelayedNotice&) = delete;
    DelayedNotice& operator=(const DelayedNotice&) = delete;

    // Returns once no notice can be written any more.
    void cancel();

private:
    void waitThenWrite();

    const int mFd;
    const std::string mText;
    const std::chrono::milliseconds mDelay;
    std::mutex mMutex;
    std::condition_variable mCancelled;
    bool mDone;
    std::thread mThread;
};
