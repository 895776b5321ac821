#pragma once

// Runs queued tasks one after the other on the calling thread. The runner
// reports nothing: a task that returns false ends the run, and then the stop
// task runs, unless a signal closed the window (the user asked to stop all).

#include <memory>
#include <utility>
#include <vector>

class Platform;
class Settings;
class Task;
class Window;

class TaskRunner {
public:
    TaskRunner(Platform* const& platform, Window& window, Settings& settings);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Appends behind everything already queued.
    void addTask(std::shared_ptr<Task> task, std::shared_ptr<Task> previous);
    // Inserts directly after the running task; only valid from inside a task's run.
    void addTaskNext(std::shared_ptr<Task> task, std::shared_ptr<Task> previous);
    // Runs the queue from its first task; the argument is not used.
    void runTasks(std::shared_ptr<Task> task);
    // The task that runs after a task ended the run early; empty: none. A task
    // may clear it while it runs.
    void setStopTask(std::shared_ptr<Task> task);

private:
    using QueuedTask = std::pair<std::shared_ptr<Task>, std::shared_ptr<Task>>;

    void runStopTask(const std::shared_ptr<Task>& stopped);

    // Tasks stay here after they ran, until the runner goes.
    std::vector<QueuedTask> mTasks;
    std::shared_ptr<Task> mStopTask;
    Platform* mPlatform;
    unsigned int mCurrent;
    Window* mWindow;
    Settings* mSettings;
};
