#include "support/BackgroundProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(&text[0]);
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments, const Options& options)
{
    if (arguments.empty()) {
        mFailure = "nothing to start";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = options.outputPath.empty() ? "/dev/null" : options.outputPath;
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (options.passedDescriptor >= 0) {
        // dup2 onto itself would keep close-on-exec: the descriptor must differ from 3.
        posix_spawn_file_actions_adddup2(&actions, options.passedDescriptor, 3);
    }
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = ChildProcess::environmentWith(options.environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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
        int status = 0;
        while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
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
    struct pollfd entry = {mPidFd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(mPid, &status, 0) != mPid) {
        return false;
    }
    mReaped = true;
    mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
}
