/*
 * Tells which children a process gained by comparing two scans of /proc: one kept from
 * construction in mBefore, and a new one for each call of started(). reapStarted() takes that
 * difference, waits on a pidfd per child and reaps those that ended, so a later started() no
 * longer reports them.
 */
#include "support/ChildWatch.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/FileDescriptor.h"
#include "os/Spawn.h"
#include "support/ChildProcess.h"

namespace {

std::set<pid_t> childrenOfThisProcess()
{
    const pid_t self = ::getpid();
    std::set<pid_t> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        // Entries that are not processes, such as "self", turn into 0 here and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->path().filename().c_str()));
        if (pid > 0 && ChildProcess::parentOf(pid) == self) {
            children.insert(pid);
        }
    }
    return children;
}

// A pidfd turns readable when its process ends, a zombie's at once.
bool ends(pid_t pid, int milliseconds)
{
    // By its number: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // A child whose pidfd cannot be opened counts as still running, so reapStarted() leaves it
    // unreaped and returns false.
    if (!process.isOpen()) {
        return false;
    }
    struct pollfd ready = {process.get(), POLLIN, 0};
    int got = 0;
    while ((got = ::poll(&ready, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

} // namespace

ChildWatch::ChildWatch()
    : mBefore(childrenOfThisProcess())
{
}

std::set<pid_t> ChildWatch::started() const
{
    std::set<pid_t> fresh;
    for (const pid_t pid : childrenOfThisProcess()) {
        if (mBefore.count(pid) == 0) {
            fresh.insert(pid);
        }
    }
    return fresh;
}

bool ChildWatch::reapStarted(int seconds) const
{
    bool allEnded = true;
    for (const pid_t pid : started()) {
        // The limit holds for each child in turn: three children that keep running under
        // reapStarted(2) take about six seconds.
        if (ends(pid, seconds * 1000)) {
            Spawn::wait(pid);
        } else {
            allEnded = false;
        }
    }
    return allEnded;
}
