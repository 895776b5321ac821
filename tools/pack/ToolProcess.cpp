/*
 * Runs a program with its output and errors sent into one pipe, and judges it by its exit status.
 * run() reads the pipe to its end before it waits for the child, and lastLine() then searches the
 * text that run() left.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/FileDescriptor.h"
#include "os/Spawn.h"

bool ToolProcess::run(const std::vector<std::string>& arguments)
{
    mOutput.clear();
    int ends[2];
    if (arguments.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const FileDescriptor readEnd(ends[0]);
    pid_t child = 0;
    int error = 0;
    {
        // The child's own standard output and error become the pipe; ours
        // closes as soon as it has started, so the read below ends with it.
        const FileDescriptor writeEnd(ends[1]);
        Spawn::Options options;
        options.redirections = {{STDOUT_FILENO, writeEnd.get(), "", 0}, {STDERR_FILENO, writeEnd.get(), "", 0}};
        error = Spawn::start(arguments[0], arguments, options, child);
    }
    if (error != 0) {
        mOutput = arguments[0] + " could not be started (errno " + std::to_string(error) + ")";
        return false;
    }
    char buffer[8192];
    for (;;) {
        // Reading comes before waiting: a child that filled the pipe would block, and a wait here
        // would never return. An interrupted read is retried; another error ends the loop like end
        // of file.
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count > 0) {
            mOutput.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    // A child ended by a signal fails WIFEXITED, so it counts as a failure too.
    return Spawn::wait(child, status) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ToolProcess::lastLine(const std::string& fallback) const
{
    // For "a\nbc\r\n", end is 3 and newline 1, so the result is the two characters from 2, "bc".
    const std::size_t end = mOutput.find_last_not_of("\r\n");
    if (end == std::string::npos) {
        return fallback;
    }
    const std::size_t newline = mOutput.rfind('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return mOutput.substr(start, end - start + 1);
}
