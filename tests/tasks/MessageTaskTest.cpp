/*
 * Runs a fail-message task and a warn-log task through a TaskRunner and checks which text each
 * gives out. One table of cases drives both tests: the task's own text comes first, then the
 * previous task's message, then "Unknown error". What differs is the end of the run: the "after"
 * task must not run behind a fail message, but must run behind a logged warning.
 */
#include <gtest/gtest.h>

#include "TaskFixture.h"

namespace {

class MessageTaskTest : public TaskFixture {
protected:
    MessageTaskTest() { makeSettings(); }

    // Queues `previous` (with `previousMessage`), which queues `messageTask` next.
    void runAfter(const std::shared_ptr<Task>& messageTask, const char* previousMessage)
    {
        // nullptr and "" are different cases: with nullptr the message task has no previous task
        // at all, with "" it has one whose message is empty.
        if (previousMessage == nullptr) {
            mRunner->addTask(messageTask, nullptr);
        } else {
            auto previous = std::make_shared<ScriptedTask>(
                "previous", mRan, mLog, mFactory,
                [messageTask](ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task>) {
                    // By the time this runs, "after" is already queued, so the message task has to
                    // go in as the next one to come before it. Passing self() is what lets it find
                    // mMessage.
                    runner.addTaskNext(messageTask, self.self());
                    return true;
                });
            previous->mMessage = previousMessage;
            mRunner->addTask(previous, nullptr);
        }
        mRunner->addTask(std::make_shared<ScriptedTask>("after", mRan, mLog, mFactory), nullptr);
        mRunner->runTasks(nullptr);
    }

    std::vector<std::string> mRan;
};

struct TextCase {
    const char* name;
    const char* own;
    const char* previousMessage; // nullptr: no previous task
    const char* shown;
};

const TextCase kTextCases[] = {
    {"own text wins", "Unable to update the Larkspire Native Launcher", "Failed to download",
     "Unable to update the Larkspire Native Launcher"},
    {"previous message", "", "Failed to download", "Failed to download"},
    {"no previous task", "", nullptr, "Unknown error"},
    {"empty previous message", "", "", "Unknown error"},
};

TEST_F(MessageTaskTest, FailMessageShowsTheChosenTextAndEndsTheRun)
{
    for (const TextCase& c : kTextCases) {
        mRan.clear();
        mPlatform.mMessageBoxes.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        runAfter(mFactory.createFailMessageTask(c.own, true), c.previousMessage);
        ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u) << c.name;
        EXPECT_EQ(mPlatform.mMessageBoxes[0].mText, c.shown) << c.name;
        EXPECT_EQ(std::count(mRan.begin(), mRan.end(), "after"), 0) << c.name;
    }
}

TEST_F(MessageTaskTest, WarnLogWritesOneLineAndTheRunGoesOn)
{
    for (const TextCase& c : kTextCases) {
        mRan.clear();
        // The log grows from case to case, so one more line than before is expected, not a total
        // of one.
        const size_t linesBefore = logLines().size();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        runAfter(mFactory.createWarnLogTask(c.own), c.previousMessage);
        const std::vector<std::string> lines = logLines();
        ASSERT_EQ(lines.size(), linesBefore + 1) << c.name;
        EXPECT_EQ(lines.back(), c.shown) << c.name;
        EXPECT_EQ(mRan.back(), "after") << c.name;
    }
    EXPECT_TRUE(mPlatform.mMessageBoxes.empty());
}

} // namespace
