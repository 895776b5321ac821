/*
 * Runs a program or a forked function with its output going to a temporary file, waits for it up
 * to a deadline, and returns status and output together. Both ways of starting make this process a
 * subreaper first, so that orphaned grandchildren become its children and can be waited for. After
 * the deadline, waitForChild uses descendants(), which relies on parentOf(), to find and kill what
 * is left. The output file is read only once waiting is over, and is deleted when the call
 * returns.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "os/Spawn.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

// A file rather than a pipe: a child that writes a lot can't block on a full buffer while the
// parent is only waiting.
struct OutputFile {
    OutputFile()
    {
        char pattern[] = "/tmp/larkspire-child-XXXXXX";
        fd = mkstemp(pattern);
        path = pattern;
    }
    ~OutputFile()
    {
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
    }
    int fd = -1;
    std::string path;
};

} // namespace

std::vector<std::string> ChildProcess::environmentWith(const std::vector<std::string>& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Keyed by name but holding the whole entry: "PATH=/bin" is stored under "PATH", so a
        // later change to PATH replaces it instead of adding a second one.
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& change : changes) {
        // Only the first '=' separates: "A=b=c" sets A to "b=c", and "A=" sets it to nothing,
        // while a plain "A" removes it.
        const std::size_t equals = change.find('=');
        if (equals == std::string::npos) {
            variables.erase(change);
        } else {
            variables[change.substr(0, equals)] = change;
        }
    }
    std::vector<std::string> result;
    for (const auto& variable : variables) {
        result.push_back(variable.second);
    }
    return result;
}

namespace {

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}


// Finds the descendants of this whole process, whichever call started them, from one pass over
// /proc.
std::vector<pid_t> descendants()
{
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        // Names that are not numbers, such as "self", give 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->path().filename().c_str()));
        if (pid > 0) {
            parents[pid] = ChildProcess::parentOf(pid);
        }
    }
    const pid_t self = getpid();
    std::vector<pid_t> result;
    for (const auto& entry : parents) {
        // Climbs from parent to parent: if self is 100, 200 has parent 100 and 300 has parent 200,
        // then 300 goes to 200, then 100, and is included. Processes come and go during the scan,
        // so the links may be inconsistent; the step limit ends the climb even if they form a
        // loop.
        for (pid_t ancestor = entry.second, steps = 0; ancestor > 1 && steps < 64; ++steps) {
            if (ancestor == self) {
                result.push_back(entry.first);
                break;
            }
            const auto up = parents.find(ancestor);
            ancestor = up == parents.end() ? 0 : up->second;
        }
    }
    return result;
}

// Reaps `child` and, when asked, every other descendant, until none is left or
// the time is up; then kills what remains.
void waitForChild(pid_t child, const ChildOptions& options, ChildResult& result)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool childDone = false;
    for (;;) {
        int waitStatus = 0;
        // With -1 this takes the status of any child of this process, adopted orphans included.
        // WNOHANG makes it return 0 while children still run, which lets the loop check the
        // deadline.
        const pid_t reaped = Spawn::wait(options.waitForDescendants ? -1 : child, waitStatus, WNOHANG);
        if (reaped == child) {
            result.exitStatus = statusOf(waitStatus);
            childDone = true;
            if (!options.waitForDescendants) {
                return;
            }
        }
        if (reaped < 0) {
            return; // no children left
        }
        if (reaped > 0) {
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.timedOut = true;
    // Repeated because a process can fork between the scan and its kill; 50 rounds with 20 ms
    // pauses take at least a second before giving up.
    for (int round = 0; round < 50; ++round) {
        std::vector<pid_t> alive = descendants();
        if (!childDone) {
            alive.push_back(child);
        }
        for (pid_t pid : alive) {
            kill(pid, SIGKILL);
        }
        int waitStatus = 0;
        pid_t reaped = 0;
        // Killed children stay in /proc as zombies until reaped, and descendants() would go on
        // listing them.
        while ((reaped = Spawn::wait(-1, waitStatus, WNOHANG)) > 0) {
            if (reaped == child) {
                result.exitStatus = statusOf(waitStatus);
                childDone = true;
            }
        }
        if (reaped < 0 || (alive.empty() && childDone)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void becomeSubreaper()
{
    // The static initialiser makes the call once per process, however many children are run.
    static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)done;
}

} // namespace

ChildResult ChildProcess::run(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    ChildResult result;
    if (arguments.empty()) {
        return result;
    }
    becomeSubreaper();
    OutputFile output;
    Spawn::Options spawnOptions;
    // Descriptors 1 and 2 share one open file and so one offset, which keeps output and errors in
    // the order they were written.
    spawnOptions.redirections = {{0, -1, "/dev/null", O_RDONLY}, {1, output.fd, "", 0}, {2, output.fd, "", 0}};
    spawnOptions.workingDirectory = options.workingDirectory;
    spawnOptions.newProcessGroup = true;
    spawnOptions.searchPath = true;
    spawnOptions.environment = environmentWith(options.environment);
    pid_t child = 0;
    const int error = Spawn::start(arguments[0], arguments, spawnOptions, child);
    if (error == 0) {
        result.started = true;
        waitForChild(child, options, result);
    } else {
        result.output = std::string("cannot start ") + arguments[0] + ": " + std::strerror(error) + "\n";
    }
    // Appended, so that the message about a failed start is kept.
    result.output += TempDir::read(output.path);
    return result;
}

// Forks without exec, so `body` sees the test's memory as it was, but its changes to it don't
// reach the parent; only the status and the output come back.
ChildResult ChildProcess::runFunction(const std::function<int()>& body, const ChildOptions& options)
{
    ChildResult result;
    becomeSubreaper();
    OutputFile output;
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(output.fd, 1);
        dup2(output.fd, 2);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        // Stays 127 if `body` throws; the exception must not unwind into the test's own code in
        // the child.
        int status = 127;
        try {
            status = body();
        } catch (...) {
        }
        // _exit skips stdio flushing, so buffered output would be lost without this. It also skips
        // the destructor of `output`, which would unlink the file before the parent reads it.
        std::fflush(nullptr);
        _exit(status);
    }
    if (child > 0) {
        result.started = true;
        waitForChild(child, options, result);
    }
    result.output = TempDir::read(output.path);
    return result;
}

bool ChildProcess::runTool(const std::vector<std::string>& arguments, int timeoutSeconds)
{
    ChildOptions options;
    options.timeoutSeconds = timeoutSeconds;
    // The tool's own end is enough; a helper it leaves running doesn't hold up the caller.
    options.waitForDescendants = false;
    const ChildResult result = run(arguments, options);
    if (result.exitStatus != 0) {
        std::cerr << (arguments.empty() ? "" : arguments[0]) << " failed (" << result.exitStatus
                  << (result.timedOut ? ", timed out" : "") << "):\n"
                  << result.output;
        return false;
    }
    return true;
}

pid_t ChildProcess::parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name is in parentheses and may hold blanks.
    const std::size_t close = line.rfind(')');
    // A process that has already gone yields an empty line; the 0 ends the climb in descendants().
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}
