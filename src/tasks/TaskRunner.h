#pragma once

// Runs queued tasks one after the other on the calling thread. The runner
// reports nothing: a task that returns false simply ends the run.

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

private:
    using QueuedTask = std::pair<std::shared_ptr<Task>, std::shared_ptr<Task>>;

    // Tasks stay here after they ran, until the runner goes.
    std::vector<QueuedTask> mTasks;
    Platform* mPlatform;
    unsigned int mCurrent;
    Window* mWindow;
    Settings* mSettings;
};
