#pragma once

// The children this process starts from now on, for tests of code that starts
// a program and keeps its id to itself (the detached start of a bundle). /proc
// lists a child from its start until it is reaped, an ended one as a zombie, so
// once such a call has returned, what is new here is exactly what it started:
// "nothing started" is a fact to read, not a pause to wait out. It sees only
// children that the code under test leaves unreaped: one that it reaps itself
// (File::launchApplication's reaper thread) may be gone before it is looked for.
// Failures: an empty set, a false result.

#include <set>
#include <sys/types.h>

class ChildWatch {
public:
    // Notes the children there are already.
    ChildWatch();

    // The children started since, ended ones not yet reaped included.
    std::set<pid_t> started() const;
    // Waits for each child started since to end (on its pidfd, not by
    // polling) and reaps it; false when one still runs after `seconds`.
    bool reapStarted(int seconds) const;

private:
    std::set<pid_t> mBefore;
};
