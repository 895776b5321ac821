#pragma once

// A program (no shell) that runs while the test acts on it: a window to find
// and press, a server to use. Standard output and error go to `outputPath`
// (or nowhere). Every wait is bounded; the destructor ends what still runs
// (SIGTERM, after 2 s SIGKILL to its process group) and reaps it. Nothing here
// throws.

#include <string>
#include <sys/types.h>
#include <vector>

class BackgroundProcess {
public:
    struct Options {
        // As ChildOptions::environment: "NAME=value" set, "NAME" removed.
        std::vector<std::string> environment;
        std::string workingDirectory;
        // Standard output and error go here (appended); "" is /dev/null.
        std::string outputPath;
        // >= 0: the program's standard output instead (its errors still go to
        // outputPath): the only descriptors a started program gets are 0-2.
        int outputDescriptor = -1;
    };

    BackgroundProcess(const std::vector<std::string>& arguments, const Options& options);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return mPid > 0; }
    // Why it did not start.
    const std::string& failure() const { return mFailure; }
    pid_t pid() const { return mPid; }
    // True once the program has ended, waiting at most `timeoutMs` for it.
    bool waitForExit(int timeoutMs);
    // The exit code, or 128 + the signal number; -1 while it runs.
    int exitStatus() const { return mExitStatus; }

private:
    pid_t mPid = -1;
    int mPidFd = -1;
    int mExitStatus = -1;
    bool mReaped = false;
    std::string mFailure;
};
