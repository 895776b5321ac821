#include "main/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Runs the loop on its own thread and reports whether it returned in time.
bool returnsWithin(RunLoop& loop, std::chrono::milliseconds limit)
{
    auto running = std::async(std::launch::async, [&loop] { loop.run(); });
    const bool returned = running.wait_for(limit) == std::future_status::ready;
    if (!returned) {
        loop.stop(); // let the thread end so the test can finish
    }
    return returned;
}

TEST(RunLoop, StopIssuedBeforeRunIsNotLost)
{
    RunLoop loop;
    loop.stop();
    EXPECT_TRUE(returnsWithin(loop, std::chrono::milliseconds(2000)));
}

TEST(RunLoop, RunsUntilAnotherThreadStopsIt)
{
    RunLoop loop;
    auto running = std::async(std::launch::async, [&loop] { loop.run(); });
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    std::thread stopper([&loop] { loop.stop(); });
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(2000)), std::future_status::ready);
    stopper.join();
    loop.stop();
}

} // namespace
