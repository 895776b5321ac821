#pragma once

// A line written once to a descriptor when it is still wanted after a delay:
// "Checking for updates…" while a manifest is slow to come. The wait is a
// TimedNotice, so cancel() ends it at once and a notice that was not written
// never is. Nothing here throws: a thread that cannot be started means no notice.

#include <chrono>
#include <string>

#include "os/TimedNotice.h"

class DelayedNotice {
public:
    // A negative descriptor starts nothing. The descriptor must stay open
    // until cancel() or the destructor.
    DelayedNotice(int fd, std::string text, std::chrono::milliseconds delay);
    DelayedNotice(const DelayedNotice&) = delete;
    DelayedNotice& operator=(const DelayedNotice&) = delete;

    // Returns once no notice can be written any more.
    void cancel();

private:
    void write() const;

    const int mFd;
    const std::string mText;
    // Last: its thread reads the members above until it is cancelled.
    TimedNotice mWait;
};
