#pragma once

// Runs a program (no shell) or a function in a child process, bounded in time,
// for tests of whole programs. The test process becomes a child subreaper, so
// detached grandchildren (new sessions included) are waited for as well; when
// the time runs out every descendant is killed by its id and the result says
// so. Nothing here throws.

#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

struct ChildOptions {
    // "NAME=value" entries added to this process's environment (replacing a
    // variable of the same name); "NAME" alone removes it.
    std::vector<std::string> environment;
    std::string workingDirectory;
    int timeoutSeconds = 120;
    // Also wait for everything the child started, however detached.
    bool waitForDescendants = true;
};

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1; // the exit code, or 128 + the signal number
    std::string output;  // standard output and error, interleaved
};

class ChildProcess {
public:
    static ChildResult run(const std::vector<std::string>& arguments, const ChildOptions& options = {});
    // Forks and runs `body` in the child; its result becomes the exit status.
    static ChildResult runFunction(const std::function<int()>& body, const ChildOptions& options = {});
    // For fixture tools (javac, jlink, cmake): true when the program exited with
    // 0; otherwise its output goes to standard error.
    static bool runTool(const std::vector<std::string>& arguments, int timeoutSeconds = 180);
    // This process's environment as "NAME=value" entries with `changes` made,
    // as ChildOptions::environment describes them.
    static std::vector<std::string> environmentWith(const std::vector<std::string>& changes);
    // The parent of `pid` as /proc tells it; 0 when the process is gone.
    static pid_t parentOf(pid_t pid);
};
