#pragma once

// Progress for a step that may take a while: a step still running after a
// second prints "<label> ..." to stderr, then how long it has run every five
// seconds, and "<label>: done in N.N s" when it ends. A step that ends within
// the second prints nothing. The lines come from a TimedNotice, whose thread
// waits on a condition, so the step itself needs no hooks.

#include <chrono>
#include <string>

#include "os/TimedNotice.h"

class StepProgress {
public:
    explicit StepProgress(std::string label);
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    // Ends the step; the destructor does it too.
    void finish();

private:
    void report(unsigned reportsBefore) const;
    void reportDone() const;
    double elapsedSeconds() const;

    const std::string mLabel;
    const std::chrono::steady_clock::time_point mStart;
    // Last: its thread reads the members above until it is cancelled.
    TimedNotice mWatch;
};
