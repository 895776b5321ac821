#pragma once

// What the main thread serves while the Java VM runs on its worker: it blocks
// until another thread stops it. Nothing here fails or throws.

#include <condition_variable>
#include <mutex>

class RunLoop {
public:
    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Blocks until stop() has been called. A stop issued before run() is kept,
    // so run() then returns at once: a worker that fails within microseconds of
    // its start must still end the wait.
    void run();
    // From any thread; any number of times.
    void stop();

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mStopped = false;
};
