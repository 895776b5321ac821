#include "InterruptCleanup.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "os/Signals.h"

namespace {

// The unfinished outputs of this process. Signals are the process's, so this is too.
struct Registry {
    std::mutex mutex;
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
    std::filesystem::remove_all(path, ec);
}

} // namespace

InterruptCleanup::InterruptCleanup()
{
    sigemptyset(&mSignals);
    sigaddset(&mSignals, SIGINT);
    sigaddset(&mSignals, SIGTERM);
    sigaddset(&mSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mSignals, &mPreviousMask);
    mSignalFd = FileDescriptor(::signalfd(-1, &mSignals, SFD_CLOEXEC));
    mWakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!mSignalFd.isOpen() || !mWakeFd.isOpen()) {
        pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
        return;
    }
    mWatcher = std::thread(&InterruptCleanup::watch, this);
}

InterruptCleanup::~InterruptCleanup()
{
    if (mWatcher.joinable()) {
        const uint64_t one = 1;
        if (::write(mWakeFd.get(), &one, sizeof one) < 0) {
            // Ignored: a full counter wakes the watcher all the same.
        }
        mWatcher.join();
    }
    pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
}

void InterruptCleanup::watch()
{
    for (;;) {
        struct pollfd ready[2] = {{mSignalFd.get(), POLLIN, 0}, {mWakeFd.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready[1].revents & POLLIN) {
            return;
        }
        struct signalfd_siginfo info {};
        if ((ready[0].revents & POLLIN) &&
            ::read(mSignalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            // Held until the end: no new output may appear after the sweep.
            Registry& unfinished = registry();
            unfinished.mutex.lock();
            for (const std::string& path : unfinished.paths) {
                removePath(path);
            }
            Signals::endProcessBy(static_cast<int>(info.ssi_signo));
        }
    }
}

std::string InterruptCleanup::createRegistered(const std::function<std::string()>& create)
{
    Registry& unfinished = registry();
    const std::lock_guard<std::mutex> lock(unfinished.mutex);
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
