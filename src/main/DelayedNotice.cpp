#include "main/DelayedNotice.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

DelayedNotice::DelayedNotice(int fd, std::string text, std::chrono::milliseconds delay)
    : mFd(fd)
    , mText(std::move(text))
    , mDelay(delay)
    , mDone(false)
{
    if (mFd < 0) {
        return;
    }
    try {
        mThread = std::thread(&DelayedNotice::waitThenWrite, this);
    } catch (const std::system_error&) {
        // No thread, no notice: the start goes on without it.
    }
}

DelayedNotice::~DelayedNotice()
{
    cancel();
}

void DelayedNotice::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
    }
    mCancelled.notify_one();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void DelayedNotice::waitThenWrite()
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mCancelled.wait_for(lock, mDelay, [this] { return mDone; })) {
        return;
    }
    // Written under the lock, so cancel() returns only after a notice is out.
    const char* data = mText.data();
    size_t left = mText.size();
    while (left > 0) {
        const ssize_t written = ::write(mFd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}
