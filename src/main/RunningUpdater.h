#pragma once

// A launcher's wait for the updater that holds the updater lock. The updater
// relaunches the game when it is done, so a start made meanwhile has nothing
// to do while that updater lives and moves; one that neither ends nor shows
// progress within the bound (stopped, or hung) must not leave the player with
// nothing. "Progress" is any change to the updater's log: a line written, the
// log started afresh, or its time stamp touched, which the updater does while a
// download's bytes come. Nothing here throws; a folder that cannot be watched
// is reported as such, and the caller decides.

#include <chrono>
#include <functional>
#include <string>

class RunningUpdater {
public:
    enum class Outcome {
        Ended,       // the lock was released (or its file is gone or unreadable)
        Progressed,  // the updater's log changed
        Silent,      // neither, for the whole bound
        Unwatchable, // the data folder cannot be watched
    };

    // Both files lie in one folder (the data folder).
    RunningUpdater(std::string lockPath, std::string logPath);

    // Waits at most `bound`, woken by the file system only. `armed` runs once
    // the watch is in place, before the lock is looked at again, so that
    // nothing that happens after it is missed.
    Outcome await(std::chrono::milliseconds bound, const std::function<void()>& armed) const;

private:
    const std::string mLockPath;
    const std::string mLogPath;
};
