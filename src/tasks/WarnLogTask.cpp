/*
 * Logs the line that chooseMessage returns for the previous task, flushes it, and lets the queue
 * go on.
 */
#include "tasks/WarnLogTask.h"

#include "file/LogFile.h"

WarnLogTask::WarnLogTask(const std::string& message, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mFlag(true)
{
    mMessage = message;
}

bool WarnLogTask::run(TaskRunner&, Platform*, Window&, Settings&, std::shared_ptr<Task> previous)
{
    mLog << chooseMessage(previous) << std::endl;
    return true;
}
