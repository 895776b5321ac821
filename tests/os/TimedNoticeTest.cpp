/*
 * Checks a notice that calls back from a thread of its own: after a delay, then at intervals if a
 * repeat is given, until it is cancelled. Calls collects what the callbacks report under a mutex,
 * and the tests wait on it instead of sleeping for a guessed time. An end is reported once, and
 * only if the notice had been due before.
 */
#include "os/TimedNotice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the notice's thread reported, and a wait for it.
class Calls {
public:
    void due(unsigned before)
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mDue.push_back(before);
        mChanged.notify_all();
    }
    void ended()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // No wake-up is needed here: awaitDue waits for due calls alone, and the tests read this
        // count without waiting for it.
        ++mEnded;
    }

    // True once `due` ran `count` times, false after a generous bound.
    bool awaitDue(size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is checked before the first sleep, so calls that came earlier are not
        // missed.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mDue.size() >= count; });
    }
    std::vector<unsigned> dueCalls()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mDue;
    }
    int endedCalls()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mEnded;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<unsigned> mDue;
    int mEnded = 0;
};

TEST(TimedNotice, RepeatsUntilCancelledThenEndsOnceAndIsSilentAfter)
{
    // Declared before the notice, whose callbacks hold a reference to it, so that it is destroyed
    // after the notice.
    Calls calls;
    TimedNotice notice(
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), [&calls](unsigned n) { calls.due(n); },
        [&calls] { calls.ended(); });
    ASSERT_TRUE(calls.awaitDue(3));
    notice.cancel();
    // Taken after cancel(), so the list is final. It may hold more than the three awaited calls,
    // and must read 0, 1, 2 and so on.
    const std::vector<unsigned> seen = calls.dueCalls();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i) << "each call is told how many came before";
    }
    EXPECT_EQ(calls.endedCalls(), 1);
    notice.cancel();
    EXPECT_EQ(calls.dueCalls().size(), seen.size()) << "nothing after cancel()";
    EXPECT_EQ(calls.endedCalls(), 1);
}

TEST(TimedNotice, WithoutRepeatItIsDueOnceAndEndsAtCancel)
{
    Calls calls;
    TimedNotice notice(
        std::chrono::milliseconds(1), std::chrono::milliseconds::zero(), [&calls](unsigned n) { calls.due(n); },
        [&calls] { calls.ended(); });
    ASSERT_TRUE(calls.awaitDue(1));
    EXPECT_EQ(calls.endedCalls(), 0) << "ended only at cancel()";
    notice.cancel();
    // One element of value 0, not an empty list: the single call had none before it.
    EXPECT_EQ(calls.dueCalls(), std::vector<unsigned>{0});
    EXPECT_EQ(calls.endedCalls(), 1);
}

TEST(TimedNotice, CancelledBeforeTheDelayItReturnsAtOnceAndCallsNothing)
{
    Calls calls;
    // Leaving the block below destroys the notice without a cancel(). With a delay of 60 seconds,
    // finishing in under 5 shows that the destructor cuts the wait short.
    const auto start = Clock::now();
    {
        TimedNotice notice(
            std::chrono::seconds(60), std::chrono::seconds(60), [&calls](unsigned n) { calls.due(n); },
            [&calls] { calls.ended(); });
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(calls.dueCalls().empty());
    EXPECT_EQ(calls.endedCalls(), 0) << "nothing to end when nothing was due";
}

} // namespace
