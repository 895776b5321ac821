/*
 * Keeps a process-wide list of output paths and deletes those still listed when a closing signal
 * arrives. Callers list a path with createRegistered() and take it off with unregister() or
 * removeNow(), while a thread in watch() waits for signals. One mutex covers creation, removal and
 * the sweep.
 */
#include "InterruptCleanup.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "os/Signals.h"

namespace {

// The unfinished outputs of this process. Signals are the process's, so this is too.
struct Registry {
    std::mutex mutex;
    // Equal paths are kept separately: one registered twice must be taken off twice before the
    // sweep leaves it alone.
    std::multiset<std::string> paths;
};

Registry& registry()
{
    static Registry paths;
    return paths;
}

void removePath(const std::string& path)
{
    std::error_code ec;
    // The error is dropped so that one path that cannot be removed does not keep the sweep from
    // the rest.
    std::filesystem::remove_all(path, ec);
}

} // namespace

InterruptCleanup::InterruptCleanup()
{
    if (mSignals.ok()) {
        mWatcher = std::thread(&InterruptCleanup::watch, this);
    }
}

InterruptCleanup::~InterruptCleanup()
{
    if (mWatcher.joinable()) {
        // watch() returns only when woken or when waiting fails, so join() without this could
        // block for ever.
        mSignals.wake();
        mWatcher.join();
    }
}

void InterruptCleanup::watch()
{
    for (;;) {
        int signal = 0;
        const CloseSignals::Event event = mSignals.wait(-1, signal);
        if (event == CloseSignals::Event::Woken || event == CloseSignals::Event::Failed) {
            return;
        }
        if (event == CloseSignals::Event::Signal) {
            // Held until the end: no new output may appear after the sweep.
            Registry& unfinished = registry();
            unfinished.mutex.lock();
            for (const std::string& path : unfinished.paths) {
                removePath(path);
            }
            Signals::endProcessBy(signal);
        }
    }
}

std::string InterruptCleanup::createRegistered(const std::function<std::string()>& create)
{
    Registry& unfinished = registry();
    const std::lock_guard<std::mutex> lock(unfinished.mutex);
    // This runs with the mutex held, so `create` must not call back into the registry: std::mutex
    // is not recursive.
    std::string path = create();
    if (!path.empty()) {
        unfinished.paths.insert(path);
    }
    return path;
}

void InterruptCleanup::unregister(const std::string& path)
{
    Registry& unfinished = registry();
    const std::lock_guard<std::mutex> lock(unfinished.mutex);
    const auto found = unfinished.paths.find(path);
    if (found != unfinished.paths.end()) {
        // Erasing by iterator drops one entry; erasing by value would drop all equal ones.
        unfinished.paths.erase(found);
    }
}

void InterruptCleanup::removeNow(const std::string& path)
{
    Registry& unfinished = registry();
    const std::lock_guard<std::mutex> lock(unfinished.mutex);
    removePath(path);
    const auto found = unfinished.paths.find(path);
    if (found != unfinished.paths.end()) {
        unfinished.paths.erase(found);
    }
}
