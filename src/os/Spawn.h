#pragma once

// The one way this system starts a program: posix_spawn with an argument vector,
// never a shell. Whatever the caller asks for, the child receives descriptors 0,
// 1 and 2 only (every other one is closed in the child before the program runs),
// an empty signal mask and default signal actions, so that neither a log, a lock,
// a socket nor a watcher's blocked signals leak into it. Failures are errno
// values; nothing here throws.

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Spawn {

// Where one of the child's standard descriptors comes from: a descriptor of this
// process (`source`), or else `path` opened with `openFlags`.
struct Redirection {
    int target = -1;
    int source = -1;
    std::string path;
    int openFlags = 0;
};

struct Options {
    std::string workingDirectory; // "" keeps this process's
    bool newSession = false;
    bool newProcessGroup = false;
    // With newProcessGroup: the terminal on this descriptor (one of 0-2) makes
    // the child's group its foreground group, before the program runs, so that
    // the terminal's keys (Ctrl-C) reach the child.
    int foregroundTerminal = -1;
    bool searchPath = false; // a bare program name is looked up in PATH
    std::vector<Redirection> redirections;
    // "NAME=value" entries; without it the child gets this process's environment.
    std::optional<std::vector<std::string>> environment;
};

// Starts `program` with `arguments` (argv[0] included): 0 with `child` set, or an
// errno value (a failed chdir or exec in the child included).
int start(const std::string& program, const std::vector<std::string>& arguments, const Options& options,
          pid_t& child);

// waitpid that goes on when a signal interrupts it: the id reaped (0 with WNOHANG
// while the child runs), or -1 with errno set.
pid_t wait(pid_t child, int& status, int flags = 0);
// The same when the status does not matter.
pid_t wait(pid_t child);

// The two log lines of a start that failed with `error`: an error name in the
// platform's own words, then the reason.
std::pair<std::string, std::string> failureLines(int error, bool workingDirectoryMissing);

} // namespace Spawn
