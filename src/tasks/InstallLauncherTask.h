#pragma once

// Installs a downloaded launcher jar: decompresses the download
// ("launchertmp.jar.lzma") to the jar beside it (TemporaryFiles::launcherJar,
// "launchertmp.jar") and puts that in place of the installed jar, but only when the
// decompression succeeded; otherwise the installed jar stays and the temporary
// files go. run always returns true; failures are logged and queue the failure task.

#include "tasks/Task.h"

class InstallLauncherTask : public Task {
public:
    // `archivePath`: where the download of the jar was written.
    InstallLauncherTask(const std::string& archivePath, std::shared_ptr<Task> nextTask,
                        std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    // True when the new jar stands at the installed jar's path.
    bool replaceJar(Platform* platform, Settings& settings);

    std::string mArchive;
    std::shared_ptr<Task> mNextTask;
    std::shared_ptr<Task> mFailTask;
};
