#pragma once

// Installs a downloaded native launcher package through the platform's
// unpackUpdater. On Windows it then starts the separate native updater and ends
// the run; on macOS the run goes on to restart the launcher. Failures of the
// installation are not reported; a failed updater start queues mFailTask.

#include <vector>

#include "archive/BundleIndex.h"
#include "tasks/Task.h"

class UpdateLauncherTask : public Task {
public:
    // `launcherSha1`: the digest the package's launcher must have (the
    // manifest's); `dropped`: what the release before installed and this one
    // lacks, which the install removes.
    UpdateLauncherTask(const std::string& packagePath, const std::string& launcherSha1,
                       std::vector<BundleIndex::Entry> dropped, std::shared_ptr<Task> failTask, LogFile& log,
                       TaskFactory& factory);

    // True on macOS; false elsewhere, also after a successful updater start.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    std::string mPackagePath;
    std::string mLauncherSha1;
    std::vector<BundleIndex::Entry> mDropped;
    std::shared_ptr<Task> mFailTask;
};
