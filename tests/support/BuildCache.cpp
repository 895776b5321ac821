/*
 * Returns a finished directory at once if there is one, and otherwise takes a lock file next to
 * it, builds into a staging directory and renames that to the final name.
 */
#include "support/BuildCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Owns a heap copy of the descriptor, so every return path unlocks and closes it.
struct LockRelease {
    void operator()(const int* fd) const
    {
        flock(*fd, LOCK_UN);
        close(*fd);
        delete fd;
    }
};

} // namespace

std::string BuildCache::directory(const std::string& name, const std::function<bool(const std::string&)>& build)
{
    const std::string root = std::string(LARKSPIRE_BINARY_DIR) + "/test-cache";
    const std::string target = root + "/" + name;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (fs::exists(target, ec)) {
        return target;
    }
    const int fd = open((target + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::string();
    }
    const std::unique_ptr<const int, LockRelease> lock(new int(fd));
    while (flock(fd, LOCK_EX) != 0) {
    }
    // Another process may have finished the build while this one waited for the lock.
    if (fs::exists(target, ec)) {
        return target;
    }
    const std::string staging = target + ".tmp." + std::to_string(getpid());
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (build(staging)) {
        fs::rename(staging, target, ec);
    }
    // Clears a failed build's leftovers; after a successful rename there is nothing here to
    // remove.
    fs::remove_all(staging, ec);
    return fs::exists(target, ec) ? target : std::string();
}
