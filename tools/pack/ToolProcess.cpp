#include "ToolProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// One end of the pipe, closed when it leaves scope or on reset().
class Descriptor {
public:
    explicit Descriptor(int fd)
        : mFd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }
    void reset()
    {
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }

private:
    int mFd;
};

struct SpawnActions {
    SpawnActions() { ::posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t value;
};

int waitForStatus(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool ToolProcess::run(const std::vector<std::string>& arguments)
{
    mOutput.clear();
    int ends[2];
    if (arguments.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);

    // The child's own standard output and error become the pipe; dup2 clears
    // close-on-exec on the copies only.
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(&actions.value, writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions.value, writeEnd.get(), STDERR_FILENO);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, argv[0], &actions.value, nullptr, argv.data(), environ);
    writeEnd.reset();
    if (error != 0) {
        mOutput = arguments[0] + " could not be started (errno " + std::to_string(error) + ")";
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count > 0) {
            mOutput.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    return waitForStatus(child) == 0;
}

std::string ToolProcess::lastLine(const std::string& fallback) const
{
    const std::size_t end = mOutput.find_last_not_of("\r\n");
    if (end == std::string::npos) {
        return fallback;
    }
    const std::size_t newline = mOutput.rfind('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return mOutput.substr(start, end - start + 1);
}
