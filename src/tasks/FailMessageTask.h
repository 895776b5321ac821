#pragma once

// Shows a failure to the user and ends the run (its run always returns false).
// After a failed first installation it also clears the runner's stop task:
// there is no installed game to start.

#include "tasks/Task.h"

class FailMessageTask : public Task {
public:
    FailMessageTask(const std::string& message, bool flag, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    bool getFlag() const { return mFlag; }

private:
    // True for a failed first installation.
    bool mFlag;
};
