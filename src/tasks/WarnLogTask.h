#pragma once

// Writes a message to the log and lets the run go on.

#include "tasks/Task.h"

class WarnLogTask : public Task {
public:
    WarnLogTask(const std::string& message, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    bool getFlag() const { return mFlag; }

private:
    // Always true; nothing reads it.
    bool mFlag;
};
