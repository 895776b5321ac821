#pragma once

// Progress for a step that may take a while: a step still running after a
// second prints "<label> ..." to stderr, then how long it has run every five
// seconds, and "<label>: done in N.N s" when it ends. A step that ends within
// the second prints nothing. The lines come from a thread of its own that
// waits on a condition, so the step itself needs no hooks.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class StepProgress {
public:
    explicit StepProgress(std::string label);
    // Ends the step, as finish() does.
    ~StepProgress();
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    void finish();

private:
    void watch();
    double elapsedSeconds() const;

    const std::string mLabel;
    const std::chrono::steady_clock::time_point mStart;
    std::mutex mMutex;
    std::condition_variable mFinished;
    bool mDone = false;
    std::thread mWatcher;
};
