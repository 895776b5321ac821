#include "tasks/FailMessageTask.h"

#include "platform/Platform.h"

FailMessageTask::FailMessageTask(const std::string& message, bool flag, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mFlag(flag)
{
    mMessage = message;
}

bool FailMessageTask::run(TaskRunner&, Platform* platform, Window&, Settings& settings,
                          std::shared_ptr<Task> previous)
{
    platform->showMessageBox(chooseMessage(previous), settings);
    return false;
}
