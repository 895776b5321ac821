/*
 * The constructor blocks the three signals and opens two descriptors, wait() polls both, and
 * wake() ends a wait from another thread by writing to the second. The destructor puts the saved
 * mask back in the thread that runs it, so it belongs on the constructing thread.
 */
#include "os/CloseSignals.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

CloseSignals::CloseSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked before the signalfd exists: a signal that arrives in between stays pending and is
    // read later.
    pthread_sigmask(SIG_BLOCK, &signals, &mPreviousMask);
    mSignalFd = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC));
    mWakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!ok()) {
        // Nothing can take the signals: they keep their default effect.
        pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
    }
}

CloseSignals::~CloseSignals()
{
    if (ok()) {
        pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
    }
}

CloseSignals::Event CloseSignals::wait(int timeoutMs, int& signal)
{
    if (!ok()) {
        return Event::Failed;
    }
    struct pollfd ready[2] = {{mSignalFd.get(), POLLIN, 0}, {mWakeFd.get(), POLLIN, 0}};
    const int count = ::poll(ready, 2, timeoutMs);
    if (count < 0) {
        // An interrupted poll counts as a timeout, so TimedOut can come early, even with -1.
        return errno == EINTR ? Event::TimedOut : Event::Failed;
    }
    // The signal goes first: when both are ready, the wake-up stays counted and ends the next
    // wait.
    if (ready[0].revents & POLLIN) {
        struct signalfd_siginfo info {};
        if (::read(mSignalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            signal = static_cast<int>(info.ssi_signo);
            return Event::Signal;
        }
    }
    if (ready[1].revents & POLLIN) {
        // Reading resets the counter to 0, so three wake() calls before a wait end one wait, not
        // three.
        uint64_t wakes = 0;
        if (::read(mWakeFd.get(), &wakes, sizeof wakes) < 0) {
            // Ignored: the wake-up has done its work.
        }
        return Event::Woken;
    }
    return Event::TimedOut;
}

void CloseSignals::wake() const
{
    const uint64_t one = 1;
    if (::write(mWakeFd.get(), &one, sizeof one) < 0) {
        // Ignored: a counter that is full wakes the waiter all the same.
    }
}
