#pragma once

// One step of the update flow. A task reports failure only through its result
// (false ends the run) and its mMessage; nothing here throws.

#include <memory>
#include <string>

class LogFile;
class Platform;
class Settings;
class TaskFactory;
class TaskRunner;
class Window;

class Task : public std::enable_shared_from_this<Task> {
public:
    Task(LogFile& log, TaskFactory& factory);
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // True lets the runner go on; false ends the run. Follow-up tasks are queued
    // on `runner`; `previous` is the task that queued this one, or empty.
    virtual bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                     std::shared_ptr<Task> previous) = 0;

    // The reason of a failure, or the text a message task was given; the task
    // queued next may show it.
    std::string mMessage;

protected:
    // The text a message task shows: its own message, else the previous task's,
    // else "Unknown error".
    std::string chooseMessage(const std::shared_ptr<Task>& previous) const;
    // What an installation queues after itself: `next` when it succeeded and
    // there is one, otherwise `fail` when there is one.
    void queueFollowUp(TaskRunner& runner, bool succeeded, const std::shared_ptr<Task>& next,
                       const std::shared_ptr<Task>& fail);

    LogFile& mLog;
    TaskFactory& mFactory;
};
