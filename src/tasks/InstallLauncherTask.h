#pragma once

// Installs a downloaded launcher jar: decompresses "<base>tmp.jar.lzma" to
// "<base>tmp.jar" and puts that in place of the installed jar, but only when the
// decompression succeeded; otherwise the installed jar stays and the temporary
// files go. run always returns true; failures are logged and queue the failure task.

#include "tasks/Task.h"

class InstallLauncherTask : public Task {
public:
    InstallLauncherTask(const std::string& launcherBase, std::shared_ptr<Task> nextTask,
                        std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    // True when the new jar stands at the installed jar's path.
    bool replaceJar(Platform* platform, Settings& settings);

    std::string mLauncherBase;
    std::shared_ptr<Task> mNextTask;
    std::shared_ptr<Task> mFailTask;
};
