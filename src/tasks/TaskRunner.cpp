#include "tasks/TaskRunner.h"

#include "tasks/Task.h"
#include "tasks/Window.h"

#include <algorithm>

TaskRunner::TaskRunner(Platform* const& platform, Window& window, Settings& settings)
    : mPlatform(platform)
    , mCurrent(0)
    , mWindow(&window)
    , mSettings(&settings)
{
}

TaskRunner::~TaskRunner() = default;

void TaskRunner::addTask(std::shared_ptr<Task> task, std::shared_ptr<Task> previous)
{
    mTasks.emplace_back(std::move(task), std::move(previous));
}

void TaskRunner::addTaskNext(std::shared_ptr<Task> task, std::shared_ptr<Task> previous)
{
    const size_t position = std::min<size_t>(mCurrent + 1, mTasks.size());
    mTasks.emplace(mTasks.begin() + static_cast<std::ptrdiff_t>(position), std::move(task), std::move(previous));
}

void TaskRunner::runTasks(std::shared_ptr<Task>)
{
    // The size is read afresh each step: running tasks queue more work.
    for (mCurrent = 0; mCurrent < mTasks.size(); ++mCurrent) {
        // A copy, since the task may grow the queue and move its elements.
        const QueuedTask current = mTasks[mCurrent];
        if (current.first && !current.first->run(*this, mPlatform, *mWindow, *mSettings, current.second)) {
            runStopTask(current.first);
            return;
        }
    }
}

void TaskRunner::setStopTask(std::shared_ptr<Task> task)
{
    mStopTask = std::move(task);
}

void TaskRunner::runStopTask(const std::shared_ptr<Task>& stopped)
{
    // A copy: the stop task may clear it.
    const std::shared_ptr<Task> task = mStopTask;
    if (task && !mWindow->closedBySignal()) {
        task->run(*this, mPlatform, *mWindow, *mSettings, stopped);
    }
}
