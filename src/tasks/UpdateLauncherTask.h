#pragma once

// Installs a downloaded native launcher package through the platform's
// unpackUpdater. On Windows it then starts the separate native updater and ends
// the run; on macOS the run goes on to restart the launcher. Failures of the
// installation are not reported; a failed updater start queues mFailTask.

#include "tasks/Task.h"

class UpdateLauncherTask : public Task {
public:
    UpdateLauncherTask(const std::string& packagePath, std::shared_ptr<Task> failTask, LogFile& log,
                       TaskFactory& factory);

    // True on macOS; false elsewhere, also after a successful updater start.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    std::string mPackagePath;
    std::shared_ptr<Task> mFailTask;
};
