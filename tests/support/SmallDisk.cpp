/*
 * Runs the work on a thread with a size-limited tmpfs, or under a process-wide file size limit
 * when the mount fails. The work runs once either way, because a failed mount skips it.
 */
#include "support/SmallDisk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace {

// On the calling thread only: its own mount namespace, whose mounts never
// propagate back, with a tmpfs of `bytes` over `directory`.
bool mountPrivateTmpfs(const std::string& directory, uint64_t bytes)
{
    if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Without this, a shared root mount would pass the new tmpfs on to the parent namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes);
    return mount("larkspire-small-disk", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

int runWithFileSizeLimit(uint64_t bytes, const std::function<void()>& work)
{
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
    // again.
    const rlimit limited{static_cast<rlim_t>(bytes), previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
    // The limit and signal action are restored only after the join, so they cover all of the work.
    std::thread worker(work);
    worker.join();
    setrlimit(RLIMIT_FSIZE, &previous);
    sigaction(SIGXFSZ, &previousAction, nullptr);
    return EFBIG;
}

} // namespace

int SmallDisk::run(const std::string& directory, uint64_t bytes, const std::function<void()>& work)
{
    bool mounted = false;
    std::thread worker([&] {
        mounted = mountPrivateTmpfs(directory, bytes);
        if (mounted) {
            work();
            umount2(directory.c_str(), MNT_DETACH);
        }
    });
    worker.join();
    return mounted ? ENOSPC : runWithFileSizeLimit(bytes, work);
}
