#include "main/RunningUpdater.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "os/FileDescriptor.h"
#include "platform/Facilities.h"

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only an exclusive holder refuses a shared lock, which goes again at once.
// The descriptor stays open across looks: closing it would itself be a change
// the watch reports, and the look would repeat for ever.
bool released(const FileDescriptor& lock)
{
    int result;
    do {
        result = ::flock(lock.get(), LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return errno != EWOULDBLOCK;
    }
    ::flock(lock.get(), LOCK_UN);
    return true;
}

} // namespace

RunningUpdater::RunningUpdater(std::string lockPath, std::string logPath)
    : mLockPath(std::move(lockPath))
    , mLogPath(std::move(logPath))
{
}

RunningUpdater::Outcome RunningUpdater::await(std::chrono::milliseconds bound, const std::function<void()>& armed) const
{
    const FileDescriptor lock(::open(mLockPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock.isOpen()) {
        return Outcome::Ended; // as UpdaterLock counts it: no file, no holder
    }
    const std::string lockName = nameOf(mLockPath);
    const std::string logName = nameOf(mLogPath);
    Outcome outcome = Outcome::Silent;
    const auto watched = Facilities::watchFolder(
        folderOf(mLockPath), std::chrono::steady_clock::now() + bound,
        [&] {
            armed();
            outcome = released(lock) ? Outcome::Ended : Outcome::Silent;
            return outcome == Outcome::Ended;
        },
        [&](const std::string& name, Facilities::FolderChange change) {
            if (name == logName && change == Facilities::FolderChange::Written) {
                outcome = Outcome::Progressed;
                return true;
            }
            // The lock ends with the last close of its holder's descriptor.
            if ((name == lockName || name.empty()) && released(lock)) {
                outcome = Outcome::Ended;
                return true;
            }
            return false;
        });
    return watched == Facilities::FolderWatch::Unwatchable ? Outcome::Unwatchable : outcome;
}
