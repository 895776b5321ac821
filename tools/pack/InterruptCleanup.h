#pragma once

// What an interrupted command leaves behind: none of its unfinished outputs.
// SIGINT, SIGTERM and SIGHUP are taken by a watcher thread (from a signalfd)
// that removes every path still registered here and then lets the signal end
// the process as its default action would; a signal the caller made the
// process ignore stays ignored. Failures: when the watcher cannot start, the
// signals keep their default effect (and the outputs stay, as before).

#include <functional>
#include <string>
#include <thread>

#include "os/CloseSignals.h"

class InterruptCleanup {
public:
    // Blocks the three signals in the calling thread: make it in main(), before
    // any other thread starts, so that every later thread leaves them to the watcher.
    InterruptCleanup();
    // Stops the watcher and restores the mask; a signal still pending then takes
    // its default effect.
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // Runs `create`, which makes a file or directory and returns its path ("" when
    // it failed), and registers that path, with no signal able to come between.
    static std::string createRegistered(const std::function<std::string()>& create);
    // The path is no longer removed on a signal (it was renamed into place).
    static void unregister(const std::string& path);
    // Removes the path (a directory with all it holds) and unregisters it.
    static void removeNow(const std::string& path);

private:
    void watch();

    CloseSignals mSignals;
    std::thread mWatcher;
};
