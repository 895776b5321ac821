#include "tasks/Task.h"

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
