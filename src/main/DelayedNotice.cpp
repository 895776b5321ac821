/*
 * Gives a timed wait a callback that writes the text to the descriptor, or an empty callback when
 * the descriptor is negative.
 */
#include "main/DelayedNotice.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

DelayedNotice::DelayedNotice(int fd, std::string text, std::chrono::milliseconds delay)
    : mFd(fd)
    , mText(std::move(text))
    , mWait(delay, std::chrono::milliseconds::zero(),
            mFd < 0 ? std::function<void(unsigned)>() : [this](unsigned) { write(); })
{
}

void DelayedNotice::cancel()
{
    mWait.cancel();
}

// Runs under the wait's lock, so cancel() returns only after a notice is out.
void DelayedNotice::write() const
{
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
        // One call may take only part of the text: after 8 of 20 bytes, the next pass offers the
        // remaining 12.
        data += written;
        left -= static_cast<size_t>(written);
    }
}
