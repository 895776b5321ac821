#pragma once

// Installs the whole native package while it downloads, when the manifest
// names its index: the download writes the package file as DownloadFileTask
// does, and PackageStreamExtractor stages each entry once its bytes are in,
// checked against the index. Only when the whole package has its SHA-1,
// SHA-256 and size and the staged tree is exactly the index does the platform
// swap it in, as it does an unpacked package; any failure discards staging and
// nothing moves. A second download (the jar) may be given to run beside the
// package's (DownloadFileTask::prefetch); it is installed at its own turn,
// as before. A failed download queues mFailTask, as the package's download
// does; a Cancel in the window stops both transfers and the extraction and
// ends the run as a cancelled download does.

#include <memory>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "tasks/DownloadFileTask.h"
#include "tasks/ExpectedDownload.h"
#include "tasks/Task.h"

class OverlappedInstallTask : public Task {
public:
    struct Release {
        std::string packageUrl;
        std::string packagePath;
        ExpectedDownload expected;
        int tries;
        BundleIndex index;
        std::string launcherSha1;
        std::vector<BundleIndex::Entry> dropped;
    };

    OverlappedInstallTask(Release release, std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    // `download` (a DownloadFileTask queued behind this one) starts with the package's.
    void overlapWith(const std::shared_ptr<Task>& download);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    bool stage(const std::string& stagingDir, Window& window);

    Release mRelease;
    std::shared_ptr<Task> mFailTask;
    std::shared_ptr<DownloadFileTask> mDownload;
    std::shared_ptr<DownloadFileTask> mBeside;
    DownloadFileTask::Outcome mOutcome = DownloadFileTask::Outcome::Failed;
};
