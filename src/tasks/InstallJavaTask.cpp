#include "tasks/InstallJavaTask.h"

#include "file/LogFile.h"
#include "platform/Platform.h"
#include "platform/RuntimePrograms.h"
#include "settings/Settings.h"
#include "tasks/CloseFlag.h"
#include "tasks/TaskRunner.h"
#include "tasks/TemporaryFiles.h"
#include "tasks/Window.h"

InstallJavaTask::InstallJavaTask(const std::string& archivePath, const File& runtimeDir,
                                 std::shared_ptr<Task> nextTask, std::shared_ptr<Task> failTask, LogFile& log,
                                 TaskFactory& factory)
    : Task(log, factory)
    , mArchive(archivePath)
    , mRuntimeDir(runtimeDir)
    , mNextTask(std::move(nextTask))
    , mFailTask(std::move(failTask))
{
}

bool InstallJavaTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                          std::shared_ptr<Task>)
{
    mLog << "Installing java" << std::endl;
    // The close is only looked at once the unpacking is over.
    const CloseFlag cancelled;
    window.setOnClose(cancelled.closeAction());
    window.showBusy("Setting up runtime");

    const bool installed = unpackIntoPlace(platform, cancelled);
    window.setOnClose({});

    const bool wasCancelled = cancelled.isRaised();
    if (wasCancelled) {
        mLog << "Runtime installation cancelled, keeping the installed versions" << std::endl;
    } else if (installed) {
        // Only now is there a runtime to keep; before, the old ones are all there is.
        window.noteChange();
        platform->clearOldJREs(settings.mJavaVersion, settings);
        RuntimePrograms::makeExecutable(mRuntimeDir, mLog);
    } else {
        mLog << "Runtime not installed, keeping the installed versions" << std::endl;
    }

    queueFollowUp(runner, !wasCancelled && installed, mNextTask, mFailTask);
    return true;
}

// The runtimes in place are whole at every instant: the new version is
// unpacked beside them under a "_tmp" name the lookup never takes, and
// appears at its own name in one rename; only then are the old ones renamed
// away and removed (clearOldJREs). A kill leaves old and maybe new, both
// whole, plus "_tmp" leftovers that the next updater's clearTmpFiles removes.
bool InstallJavaTask::unpackIntoPlace(Platform* platform, const CloseFlag& cancelled)
{
    File lzmaFile(mArchive);
    File zipFile(TemporaryFiles::runtimeZip(mArchive.getPath()));
    File stagingDir(mRuntimeDir.getPath() + "_tmp");

    const bool decompressed = platform->unpackLZMA(lzmaFile.getPath(), zipFile.getPath());
    lzmaFile.remove();
    // A half-extracted runtime must not be moved into place as if it were whole.
    const bool extracted = decompressed && platform->unpackZip(zipFile.getPath(), stagingDir.getPath());
    // A close during the unpacking keeps the new version out of place: a
    // version once in place is never removed file by file.
    if (extracted && !cancelled.isRaised()) {
        // Never overwrites: a leftover version directory stays, and so does staging.
        stagingDir.move(mRuntimeDir.getPath());
    } else {
        stagingDir.remove();
    }
    zipFile.remove();
    return extracted && mRuntimeDir.isDirectory();
}
