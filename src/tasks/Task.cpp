/*
 * Passes a failure's text along the queue: queueFollowUp hands this task to its follower as
 * `previous`, where chooseMessage can fall back on its mMessage.
 */
#include "tasks/Task.h"

#include "tasks/TaskRunner.h"

Task::Task(LogFile& log, TaskFactory& factory)
    : mLog(log)
    , mFactory(factory)
{
}

Task::~Task() = default;

std::string Task::chooseMessage(const std::shared_ptr<Task>& previous) const
{
    if (!mMessage.empty()) {
        return mMessage;
    }
    if (previous && !previous->mMessage.empty()) {
        return previous->mMessage;
    }
    return "Unknown error";
}

void Task::queueFollowUp(TaskRunner& runner, bool succeeded, const std::shared_ptr<Task>& next,
                         const std::shared_ptr<Task>& fail)
{
    if (succeeded && next) {
        // shared_from_this needs a shared_ptr that already owns this task.
        runner.addTaskNext(next, shared_from_this());
    } else if (fail) {
        runner.addTaskNext(fail, shared_from_this());
    }
}
