#include "main/UpdaterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "main/AppFolderLog.h"
#include "os/FileDescriptor.h"

namespace {

// Read-only is enough for flock, and opens a lock file that another user (or a
// run as root) left unwritable.
// A link at the name is refused: through it the create would make a file elsewhere.
int openLockFile(const std::string& path, int createFlag)
{
    return FileDescriptor::openNoFollow(path, O_RDONLY | createFlag).release();
}

// 0, or the errno of the refusal: EWOULDBLOCK when a conflicting lock is held.
int lockWithoutWaiting(int descriptor, int operation)
{
    while (::flock(descriptor, operation | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

std::string UpdaterLock::defaultPath(const std::string& dataFolderName)
{
    return logPathInAppFolder(dataFolderName, "updater.lock");
}

UpdaterLock::UpdaterLock(const std::string& path)
    : UpdaterLock(path, O_CREAT, LOCK_EX)
{
}

UpdaterLock::UpdaterLock(const std::string& path, int createFlag, int operation)
    : mDescriptor(openLockFile(path, createFlag))
{
    if (mDescriptor < 0) {
        mOpenError = errno;
        return;
    }
    const int refusal = lockWithoutWaiting(mDescriptor, operation);
    if (refusal == 0) {
        mState = State::Held;
    } else if (refusal == EWOULDBLOCK) {
        mState = State::Busy;
    } else {
        mOpenError = refusal; // say ENOLCK: no lock to be had, nobody holds one
    }
}

UpdaterLock::~UpdaterLock()
{
    if (mDescriptor >= 0) {
        ::close(mDescriptor); // releases the lock
    }
}

bool UpdaterLock::isHeldByAnUpdater(const std::string& path)
{
    // Only an exclusive holder refuses a shared lock, and the shared one goes
    // with this object at once.
    return UpdaterLock(path, 0, LOCK_SH).state() == State::Busy;
}
