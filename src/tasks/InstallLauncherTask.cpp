#include "tasks/InstallLauncherTask.h"

#include "file/LogFile.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/CloseFlag.h"
#include "tasks/TaskRunner.h"
#include "tasks/TemporaryFiles.h"
#include "tasks/Window.h"

InstallLauncherTask::InstallLauncherTask(const std::string& archivePath, std::shared_ptr<Task> nextTask,
                                         std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mArchive(archivePath)
    , mNextTask(std::move(nextTask))
    , mFailTask(std::move(failTask))
{
}

bool InstallLauncherTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                              std::shared_ptr<Task>)
{
    mLog << "Installing java launcher" << std::endl;
    // Looked at once, after the jar is in place: a close cannot undo it.
    const CloseFlag cancelled;
    window.setOnClose(cancelled.closeAction());
    window.setIndeterminate(true);
    window.setText("Unpacking launcher");
    mLog << "Unpacking launcher" << std::endl;
    window.setSubText("");
    window.setProgress(100);

    const bool installed = replaceJar(platform, settings);
    window.setOnClose({});

    if (installed) {
        window.noteChange();
    }
    queueFollowUp(runner, !cancelled.isRaised() && installed, mNextTask, mFailTask);
    return true;
}

bool InstallLauncherTask::replaceJar(Platform* platform, Settings& settings)
{
    File lzmaFile(mArchive);
    File newJar(TemporaryFiles::launcherJar(mArchive));

    const bool decompressed = platform->unpackLZMA(lzmaFile.getPath(), newJar.getPath());
    lzmaFile.remove();
    if (!decompressed) {
        newJar.remove();
        mLog << "Launcher not installed, keeping the installed launcher" << std::endl;
        return false;
    }
    // The new jar was unpacked beside the installed one, so one rename replaces
    // it: a kill at any point leaves the old jar or the new, never no jar.
    // A directory in the jar's place is no jar to keep, and a rename cannot replace it.
    if (settings.mLauncherJar.isDirectory()) {
        settings.mLauncherJar.remove();
    }
    if (!newJar.moveReplacing(settings.mLauncherJar.getPath())) {
        newJar.remove();
        mLog << "Failed to move the launcher into place" << std::endl;
        return false;
    }
    return true;
}
