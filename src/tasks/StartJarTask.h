#pragma once

// Starts the native launcher application named after "--nativePath" again, as a
// detached process with the updater's whole argument vector. run always
// returns true; a missing option is logged, a failed start is not noticed.

#include "tasks/Task.h"

class StartJarTask : public Task {
public:
    StartJarTask(LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;
};
