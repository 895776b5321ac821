/*
 * Pins down the order in which TaskRunner runs its queue, how a task changes that queue while it
 * runs, and when the stop task gets its turn. Scripted tasks append their names to mRan, and the
 * expected list of names is the main check. Some scripts call back into the runner that is running
 * them, so the tests also fix what happens to a queue that changes during a run.
 */
#include <gtest/gtest.h>

#include "TaskFixture.h"

namespace {

class TaskRunnerTest : public TaskFixture {
protected:
    TaskRunnerTest() { makeSettings(); }

    // Without a script the task records its name and returns true, so it serves as plain filler in
    // a queue.
    std::shared_ptr<ScriptedTask> task(const std::string& name, ScriptedTask::Script script = {})
    {
        return std::make_shared<ScriptedTask>(name, mRan, mLog, mFactory, std::move(script));
    }

    std::vector<std::string> mRan;
};

TEST_F(TaskRunnerTest, EmptyQueueReturnsAtOnce)
{
    mRunner->runTasks(nullptr);
    EXPECT_TRUE(mRan.empty());
}

// Both insertions go directly behind the running task. The queue A, E, F becomes A, B, E, F and
// then A, C, B, E, F, so C overtakes B.
TEST_F(TaskRunnerTest, AddTaskNextTwicePutsTheSecondFirst)
{
    auto b = task("B");
    auto c = task("C");
    auto a = task("A", [&](ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task>) {
        runner.addTaskNext(b, self.self());
        runner.addTaskNext(c, self.self());
        return true;
    });
    mRunner->addTask(a, nullptr);
    mRunner->addTask(task("E"), nullptr);
    mRunner->addTask(task("F"), nullptr);
    mRunner->runTasks(nullptr);
    EXPECT_EQ(mRan, (std::vector<std::string>{"A", "C", "B", "E", "F"}));
}

// The queue A, E, F becomes A, E, F, D: addTask appends even when a running task calls it.
TEST_F(TaskRunnerTest, AddTaskGoesBehindWaitingTasks)
{
    auto d = task("D");
    auto a = task("A", [&](ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task>) {
        runner.addTask(d, self.self());
        return true;
    });
    mRunner->addTask(a, nullptr);
    mRunner->addTask(task("E"), nullptr);
    mRunner->addTask(task("F"), nullptr);
    mRunner->runTasks(nullptr);
    EXPECT_EQ(mRan, (std::vector<std::string>{"A", "E", "F", "D"}));
}

TEST_F(TaskRunnerTest, AFalseResultStopsTheRun)
{
    mRunner->addTask(task("A"), nullptr);
    // B's own name is recorded before it returns false; C, waiting behind it, is not reached.
    mRunner->addTask(task("B", [](ScriptedTask&, TaskRunner&, std::shared_ptr<Task>) { return false; }), nullptr);
    mRunner->addTask(task("C"), nullptr);
    mRunner->runTasks(nullptr);
    EXPECT_EQ(mRan, (std::vector<std::string>{"A", "B"}));
    // A second run starts again from the first task.
    mRunner->runTasks(nullptr);
    EXPECT_EQ(mRan, (std::vector<std::string>{"A", "B", "A", "B"}));
}

TEST_F(TaskRunnerTest, EachTaskGetsThePreviousTaskOfItsPair)
{
    std::vector<std::shared_ptr<Task>> previousSeen;
    auto record = [&](ScriptedTask&, TaskRunner&, std::shared_ptr<Task> previous) {
        previousSeen.push_back(previous);
        return true;
    };
    // B and C share the recording script and A does not, so previousSeen gets two entries: first
    // B's, then C's.
    auto b = task("B", record);
    std::weak_ptr<Task> aliveWhileQueued;
    {
        auto a = task("A", [&](ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task>) {
            // The self-pointer is a real owner: it keeps A alive in B's pair.
            runner.addTaskNext(b, self.self());
            return true;
        });
        // A weak pointer watches A without owning it; the local shared pointer ends with this
        // block.
        aliveWhileQueued = a;
        a->mMessage = "from A";
        mRunner->addTask(a, nullptr);
    }
    mRunner->addTask(task("C", record), nullptr);
    mRunner->runTasks(nullptr);
    ASSERT_EQ(previousSeen.size(), 2u);
    ASSERT_NE(previousSeen[0], nullptr);
    EXPECT_EQ(previousSeen[0]->mMessage, "from A");
    // C was queued with nullptr and gets exactly that, although B ran just before it: the previous
    // task comes from the pair, not from the running order.
    EXPECT_EQ(previousSeen[1], nullptr);
    EXPECT_FALSE(aliveWhileQueued.expired());
}

// The stop task runs once after a task ended the run early, with that task as
// its previous one; not after a whole run, nor when a signal closed the window,
// nor once a task cleared it.
TEST_F(TaskRunnerTest, TheStopTaskRunsAfterAnEarlyEndUnlessASignalClosedTheWindow)
{
    const struct {
        const char* name;
        bool stops;
        const char* closedBy; // "", "Cancel" or "signal"
        bool cleared;
        std::vector<std::string> ran;
    } cases[] = {
        {"a whole run", false, "", false, {"A", "B", "C"}},
        {"an early end", true, "", false, {"A", "B", "stop"}},
        {"an early end after the window's Cancel", true, "Cancel", false, {"A", "B", "stop"}},
        {"an early end after a signal", true, "signal", false, {"A", "B"}},
        {"an early end that cleared it", true, "", true, {"A", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRan.clear();
        // A new window for each case, because a window remembers that a signal closed it.
        RecordingWindow window;
        TaskRunner runner(mPlatformPointer, window, *mSettings);
        std::shared_ptr<Task> previousOfStop;
        runner.addTask(task("A"), nullptr);
        // Kept in a variable so that the end of the loop can compare the stop task's previous task
        // with this very object.
        const std::shared_ptr<Task> stopper = task("B", [&c, &window](ScriptedTask&, TaskRunner& running, std::shared_ptr<Task>) {
            // The action does nothing, so the cases differ in how the window was closed and not in
            // what closing did.
            window.setOnClose([] {});
            if (std::string(c.closedBy) == "Cancel") {
                window.close();
            } else if (std::string(c.closedBy) == "signal") {
                window.closeBySignal();
            }
            if (c.cleared) {
                // Clears the stop task in the middle of the run, so the runner has to look at it
                // after B returns and not when the run starts.
                running.setStopTask(nullptr);
            }
            return !c.stops;
        });
        runner.addTask(stopper, nullptr);
        // C is reached in the whole run alone, where it returns true; in the other cases B has
        // already stopped the queue.
        runner.addTask(task("C", [&c](ScriptedTask&, TaskRunner&, std::shared_ptr<Task>) { return !c.stops; }),
                       nullptr);
        runner.setStopTask(task("stop", [&previousOfStop](ScriptedTask&, TaskRunner&, std::shared_ptr<Task> previous) {
            previousOfStop = previous;
            return true;
        }));
        runner.runTasks(nullptr);
        EXPECT_EQ(mRan, c.ran);
        // In the other cases the stop task did not run and previousOfStop is still null.
        if (c.ran.back() == "stop") {
            EXPECT_EQ(previousOfStop, stopper);
        }
    }
}

} // namespace
