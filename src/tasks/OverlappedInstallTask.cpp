/*
 * Unpacks a package by its index while the package is still being downloaded. run() gives the
 * platform a callback to stage(), which downloads the package, tells the extractor how many bytes
 * are written, and answers whether the staging directory is complete. stage() leaves the
 * download's result in mOutcome, and run() chooses its messages, follow-up and return value from
 * that. A second download may be prefetched meanwhile; a close stops both.
 */
#include "tasks/OverlappedInstallTask.h"

#include <utility>

#include "archive/PackageStreamExtractor.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "platform/Platform.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

// The download is built from mRelease, not from the parameter, which has been moved from by then;
// mRelease must therefore be declared before mDownload.
OverlappedInstallTask::OverlappedInstallTask(Release release, std::shared_ptr<Task> failTask, LogFile& log,
                                             TaskFactory& factory)
    : Task(log, factory)
    , mRelease(std::move(release))
    , mFailTask(std::move(failTask))
    , mDownload(std::make_shared<DownloadFileTask>(mRelease.packageUrl, mRelease.packagePath, "Downloading runtime",
                                                   mRelease.tries, mRelease.expected, nullptr, nullptr, log,
                                                   factory))
{
}

void OverlappedInstallTask::overlapWith(const std::shared_ptr<Task>& download)
{
    // Null when the task is of another type; the install then runs without a second transfer.
    mBeside = std::dynamic_pointer_cast<DownloadFileTask>(download);
}

bool OverlappedInstallTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                                std::shared_ptr<Task>)
{
    mLog << "Installing the native package while it downloads, by the entries its index lists" << std::endl;
    if (mBeside) {
        // Started before installStaged(), whose callback blocks on the package's own download;
        // later, the two would not overlap.
        mBeside->prefetch();
    }
    // Holds `this` and a reference to the window, so it must not be kept beyond this run.
    const auto stageEntries = [this, &window](const std::string& stagingDir) { return stage(stagingDir, window); };
    platform->installStaged(stageEntries, mRelease.launcherSha1, mRelease.dropped, settings, window);
    // This is the download's outcome only: if the package arrived but its entries could not be
    // staged, the run still goes on and the fail task is not queued.
    if (mOutcome == DownloadFileTask::Outcome::Succeeded) {
        // Whether parts went into place or not, the bundle may differ now.
        window.noteChange();
        return true;
    }
    if (mOutcome == DownloadFileTask::Outcome::Aborted) {
        // Nothing may still be on its way once the run ends.
        if (mBeside) {
            mBeside->cancelPrefetch();
        }
        // Nothing was noted by this task on this path, so a change seen here comes from an earlier
        // one.
        const char* const line =
            window.changed() ? "Cancelled; the parts already updated stay" : "Cancelled, nothing was changed";
        mLog << line << std::endl;
        window.showOutcome(line);
        mMessage = "Aborted";
    } else {
        mMessage = "Failed to download";
    }
    if (mFailTask) {
        runner.addTaskNext(mFailTask, shared_from_this());
    }
    // The fail task is queued for both outcomes, but only a failure returns true; an abort returns
    // false.
    return mOutcome == DownloadFileTask::Outcome::Failed;
}

bool OverlappedInstallTask::stage(const std::string& stagingDir, Window& window)
{
    // Shared with the window's close action, which may run on another thread
    // until the download has detached it.
    const auto extractor =
        std::make_shared<PackageStreamExtractor>(mRelease.packagePath, mRelease.index, stagingDir, 0);
    // The extractor reads the same file the download is writing, so it needs the count to know how
    // far it may go.
    mDownload->setOnWritten([extractor](std::uint64_t bytes) { extractor->written(bytes); });
    std::shared_ptr<DownloadFileTask> beside = mBeside;
    mDownload->setAlsoOnClose([extractor, beside] {
        extractor->stop();
        if (beside) {
            beside->abortPrefetch();
        }
    });
    // The window shows both transfers as one.
    mDownload->showBeside(mBeside.get());
    mOutcome = mDownload->download(window);
    // The hooks are cleared on every outcome, before the result is looked at; the callbacks would
    // otherwise keep the extractor alive as long as mDownload.
    mDownload->showBeside(nullptr);
    mDownload->setOnWritten({});
    mDownload->setAlsoOnClose({});
    if (mOutcome != DownloadFileTask::Outcome::Succeeded) {
        extractor->stop();
        return false;
    }
    window.showBusy("Setting up runtime");
    std::string error;
    // The answer is held until the package file is removed, so that a failed staging removes it as
    // well.
    const bool staged = extractor->finish(mLog, error);
    // Gone before anything moves: nothing may be left once the launcher is in.
    File(mRelease.packagePath).remove();
    if (!staged) {
        mLog << "The package's entries do not make its index (" << error
             << "); update not unpacked, keeping the installed application" << std::endl;
        return false;
    }
    mLog << "Extracted " << mRelease.index.entries().size() << " entries of the package, "
         << extractor->extractedEarly() << " files of them while it downloaded" << std::endl;
    return true;
}
