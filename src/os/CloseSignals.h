#pragma once

// SIGINT, SIGTERM and SIGHUP, the signals that ask a program to stop, taken
// from a signalfd instead of a handler, so that a thread of the owner's can
// act on them with locks and I/O. The constructor blocks them in the calling
// thread: build it in main(), before any other thread starts, so that every
// later thread leaves them to the signalfd. The destructor restores the mask;
// a signal still pending then takes its default effect. Failures: when the
// descriptors cannot be had, ok() is false and the signals keep their default
// effect.

#include <csignal>

#include "os/FileDescriptor.h"

class CloseSignals {
public:
    CloseSignals();
    ~CloseSignals();
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    bool ok() const { return mSignalFd.isOpen() && mWakeFd.isOpen(); }

    // What ended a wait.
    enum class Event { Signal, Woken, TimedOut, Failed };
    // Waits up to `timeoutMs` (-1: for ever) for one of the signals, whose
    // number goes to `signal`, or for wake().
    Event wait(int timeoutMs, int& signal);
    // Ends a wait, or makes the next one return at once; from any thread.
    void wake() const;

private:
    sigset_t mPreviousMask;
    FileDescriptor mSignalFd;
    FileDescriptor mWakeFd;
};
