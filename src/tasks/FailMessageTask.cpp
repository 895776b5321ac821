#include "tasks/FailMessageTask.h"

#include "platform/Platform.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

FailMessageTask::FailMessageTask(const std::string& message, bool flag, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mFlag(flag)
{
    mMessage = message;
}

bool FailMessageTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                          std::shared_ptr<Task> previous)
{
    // On a terminal the message goes where the progress line stands.
    window.endLine();
    platform->showMessageBox(chooseMessage(previous), settings);
    // Nothing installed can start: a relaunch would only show a second message.
    if (mFlag) {
        runner.setStopTask(nullptr);
    }
    return false;
}
