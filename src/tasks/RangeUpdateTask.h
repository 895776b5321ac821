#pragma once

// Installs the native package entry by entry when the manifest names its
// index: every file entry the installed bundle already holds (same size and
// SHA-256, at its own path or, by the record of the installed index, at
// another) is taken from it, the others are fetched by byte ranges of the
// package (PackageRangeFetch), and the platform swaps the staged entries in as
// it does an unpacked package. When the server does not answer the ranges,
// bytes that came disagree with the index, or the ranges would bring more than
// half of the package (a first install), the whole package is downloaded and
// installed instead (mWholePackage, queued next, once). A failed transfer
// queues mFailTask, as a failed download of the package does; a Cancel in the
// window ends the run as a cancelled download does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "tasks/PackageRangeFetch.h"
#include "tasks/Task.h"

class PackageEntryExtractor;

class RangeUpdateTask : public Task {
public:
    struct Release {
        std::string packageUrl;
        BundleIndex index;
        std::string launcherSha1;
        std::vector<BundleIndex::Entry> dropped;
    };

    // `record`: the installed index's record, or null when there is none.
    RangeUpdateTask(Release release, std::unique_ptr<BundleIndex> record, std::shared_ptr<Task> wholePackage,
                    std::shared_ptr<Task> failTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

private:
    // Fills `stagingDir`; the outcome and its reason are kept for run.
    // `attach` is given the fetch under way (null once it is over), for a Cancel to reach.
    using Attach = std::function<void(PackageRangeFetch*)>;
    bool stage(const std::string& stagingDir, const std::string& bundleDir, const Attach& attach, Window& window);
    PackageRangeFetch::Outcome fetch(const std::vector<std::string>& missing, PackageEntryExtractor& extractor,
                                     const Attach& attach, Window& window);

    Release mRelease;
    std::unique_ptr<BundleIndex> mRecord;
    std::shared_ptr<Task> mWholePackage;
    std::shared_ptr<Task> mFailTask;
    PackageRangeFetch::Outcome mOutcome = PackageRangeFetch::Outcome::NoRange;
    std::string mReason = "nothing was staged";
    // Ranges would bring more than half of the package: it comes whole instead.
    bool mMostOfThePackage = false;
};
