/*
 * Starts a program in its own process group and keeps its pid together with a pidfd, so that
 * waiting for its end can be a poll with a timeout. A failed start leaves mPid at -1 and the
 * reason in mFailure, and the other methods then have nothing to act on. waitForExit reaps the
 * program and sets mReaped; from then on the pid may belong to another process, so the destructor
 * signals only while mReaped is false.
 */
#include "support/BackgroundProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/Spawn.h"
#include "support/ChildProcess.h"


BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments, const Options& options)
{
    if (arguments.empty()) {
        mFailure = "nothing to start";
        return;
    }
    const std::string output = options.outputPath.empty() ? "/dev/null" : options.outputPath;
    Spawn::Options spawnOptions;
    // Descriptor 2 is listed before 1, because 1 may be a copy of it.
    spawnOptions.redirections = {{0, -1, "/dev/null", O_RDONLY}, {2, -1, output, O_WRONLY | O_CREAT | O_APPEND}};
    spawnOptions.redirections.push_back(options.outputDescriptor >= 0 ? Spawn::Redirection{1, options.outputDescriptor, "", 0}
                                                                      : Spawn::Redirection{1, 2, "", 0});
    spawnOptions.workingDirectory = options.workingDirectory;
    spawnOptions.newProcessGroup = true;
    spawnOptions.searchPath = true;
    spawnOptions.environment = ChildProcess::environmentWith(options.environment);
    pid_t pid = 0;
    const int error = Spawn::start(arguments[0], arguments, spawnOptions, pid);
    if (error != 0) {
        mFailure = "cannot start " + arguments[0] + ": " + std::strerror(error);
        return;
    }
    mPid = pid;
    // glibc 2.36 declares pidfd_open without C linkage; the system call is plain.
    mPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

BackgroundProcess::~BackgroundProcess()
{
    // SIGTERM first, so that an X server removes its lock and socket.
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGTERM);
    }
    if (mPid > 0 && !waitForExit(2000)) {
        ::kill(-mPid, SIGKILL);
        ::kill(mPid, SIGKILL);
        Spawn::wait(mPid);
    }
    if (mPidFd >= 0) {
        ::close(mPidFd);
    }
}

bool BackgroundProcess::waitForExit(int timeoutMs)
{
    if (mReaped) {
        return true;
    }
    if (mPid <= 0 || mPidFd < 0) {
        return false;
    }
    // A pidfd becomes readable when its process ends, so the wait below finds a status ready.
    struct pollfd entry = {mPidFd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return false;
    }
    int status = 0;
    if (Spawn::wait(mPid, status) != mPid) {
        return false;
    }
    mReaped = true;
    // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
    mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
}
