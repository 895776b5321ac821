#include <gtest/gtest.h>

#include "TaskFixture.h"

namespace {

class TaskRunnerTest : public TaskFixture {
protected:
    TaskRunnerTest() { makeSettings(); }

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
    auto b = task("B", record);
    std::weak_ptr<Task> aliveWhileQueued;
    {
        auto a = task("A", [&](ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task>) {
            // The self-pointer is a real owner: it keeps A alive in B's pair.
            runner.addTaskNext(b, self.self());
            return true;
        });
        aliveWhileQueued = a;
        a->mMessage = "from A";
        mRunner->addTask(a, nullptr);
    }
    mRunner->addTask(task("C", record), nullptr);
    mRunner->runTasks(nullptr);
    ASSERT_EQ(previousSeen.size(), 2u);
    ASSERT_NE(previousSeen[0], nullptr);
    EXPECT_EQ(previousSeen[0]->mMessage, "from A");
    EXPECT_EQ(previousSeen[1], nullptr);
    EXPECT_FALSE(aliveWhileQueued.expired());
}

} // namespace
