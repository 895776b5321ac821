#pragma once

// Installs a downloaded runtime: LZMA-alone to ZIP (TemporaryFiles::runtimeZip
// beside the download), ZIP into a staging
// directory beside the version directory, staging moved into place, other
// versions removed, programs made executable. run always returns true; a failed
// step is logged, leaves the installed runtimes alone and queues the failure task.

#include "file/File.h"
#include "tasks/Task.h"

class CloseFlag;

class InstallJavaTask : public Task {
public:
    // `archivePath`: where the download of the runtime was written.
    InstallJavaTask(const std::string& archivePath, const File& runtimeDir, std::shared_ptr<Task> nextTask,
                    std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    // True when the new version directory stands in place; false, with nothing
    // moved, when the window was closed during the unpacking.
    bool unpackIntoPlace(Platform* platform, const CloseFlag& cancelled);

    File mArchive;
    File mRuntimeDir;
    std::shared_ptr<Task> mNextTask;
    std::shared_ptr<Task> mFailTask;
};
