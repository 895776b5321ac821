/*
 * Stages a release's entries from the installed bundle and from byte ranges, then chooses what
 * runs next by how that went. run hands the platform a callback; it goes through stage and fetch,
 * which leave mOutcome and mReason behind for run to read once installStaged is back. Done ends
 * the task, NoRange and Damaged queue the whole package, and Failed or a cancel queues the fail
 * task if there is one. A cancel travels from the window through a shared RangeCanceller to the
 * fetch attached at that moment.
 */
#include "tasks/RangeUpdateTask.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "archive/IndexReuse.h"
#include "archive/PackageEntryExtractor.h"
#include "archive/PackageRangePlan.h"
#include "file/LogFile.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/DownloadProgress.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

namespace {

// Per range, not per plan: four ranges may take up to twelve tries.
constexpr int kRangeTries = 3;

// The window's Cancel may come from another thread at any time: it reaches
// the fetch under way, and one that came before any fetch still counts.
class RangeCanceller {
public:
    void cancel()
    {
        // Held across the abort: attach(nullptr) has to wait for it, so the fetch, a local of
        // RangeUpdateTask::fetch, cannot be destroyed while it is being aborted.
        const std::lock_guard<std::mutex> lock(mMutex);
        mCancelled = true;
        if (mFetch != nullptr) {
            mFetch->abort();
        }
    }
    void attach(PackageRangeFetch* fetch)
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mFetch = fetch;
        // A cancel during the reuse of installed files finds no fetch to abort, so it is delivered
        // here, before the fetch's run starts.
        if (mCancelled && fetch != nullptr) {
            fetch->abort();
        }
    }
    bool cancelled()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mCancelled;
    }

private:
    std::mutex mMutex;
    PackageRangeFetch* mFetch = nullptr;
    bool mCancelled = false;
};

} // namespace

RangeUpdateTask::RangeUpdateTask(Release release, std::unique_ptr<BundleIndex> record,
                                 std::shared_ptr<Task> wholePackage, std::shared_ptr<Task> failTask, LogFile& log,
                                 TaskFactory& factory)
    : Task(log, factory)
    , mRelease(std::move(release))
    , mRecord(std::move(record))
    , mWholePackage(std::move(wholePackage))
    , mFailTask(std::move(failTask))
{
}

bool RangeUpdateTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                          std::shared_ptr<Task>)
{
    window.show();
    // Shared with the close action, so that the canceller lives as long as either this run or the
    // window's callback holds it.
    const auto canceller = std::make_shared<RangeCanceller>();
    window.setOnClose([canceller] { canceller->cancel(); });
    const std::string bundleDir = settings.mAppDirectory + "/..";
    const Attach attach = [canceller](PackageRangeFetch* fetch) { canceller->attach(fetch); };
    const auto stageEntries = [&](const std::string& stagingDir) {
        return stage(stagingDir, bundleDir, attach, window);
    };
    platform->installStaged(stageEntries, mRelease.launcherSha1, mRelease.dropped, settings, window);
    window.setOnClose({});
    // A cancel that comes after Done is too late to count: the staged entries may already be in
    // place.
    const bool cancelled = canceller->cancelled() && mOutcome != PackageRangeFetch::Outcome::Done;
    if (mOutcome == PackageRangeFetch::Outcome::Done) {
        // Whether parts went into place or not, the bundle may differ now.
        window.noteChange();
        return true;
    }
    // Tested before the fallback, so that a cancel with an outcome of NoRange or Damaged does not
    // start the whole download.
    if (cancelled) {
        const char* const line =
            window.changed() ? "Cancelled; the parts already updated stay" : "Cancelled, nothing was changed";
        mLog << line << std::endl;
        window.showOutcome(line);
        mMessage = "Aborted";
    } else if (mOutcome != PackageRangeFetch::Outcome::Failed) {
        const bool noRange = mOutcome == PackageRangeFetch::Outcome::NoRange;
        // mMostOfThePackage goes first, because that case carries NoRange too, although no server
        // was asked.
        mLog << (mMostOfThePackage ? "Most of the package is to be fetched ("
                 : noRange         ? "The server did not answer the package's ranges ("
                                   : "The package's ranges did not agree with its index (")
             << mReason << "); downloading the whole package" << std::endl;
        runner.addTaskNext(mWholePackage, shared_from_this());
        return true;
    } else {
        mLog << "Fetching the package's ranges failed: " << mReason << std::endl;
        mMessage = "Failed to download";
    }
    if (mFailTask) {
        runner.addTaskNext(mFailTask, shared_from_this());
    }
    // A failed transfer returns true so that the runner goes on to the fail task; a cancel returns
    // false, which ends the run.
    return !cancelled;
}

bool RangeUpdateTask::stage(const std::string& stagingDir, const std::string& bundleDir, const Attach& attach,
                            Window& window)
{
    window.setText("Downloading runtime");
    window.setIndeterminate(false);
    window.setProgress(0);
    PackageEntryExtractor extractor(stagingDir);
    const std::vector<std::string> missing = IndexReuse(bundleDir, mRecord.get()).stage(mRelease.index, stagingDir);
    mLog << "Taking " << (mRelease.index.entries().size() - missing.size())
         << " entries of the package from the installed bundle, fetching " << missing.size() << std::endl;
    for (const BundleIndex::Entry& entry : mRelease.index.entries()) {
        std::string error;
        // File entries need nothing here: they were either reused above or are listed in
        // `missing`.
        const bool made = entry.kind == BundleIndex::Kind::Directory ? extractor.makeDirectory(entry, error)
                          : entry.kind == BundleIndex::Kind::Link    ? extractor.addLink(entry, error)
                                                                     : true;
        if (!made) {
            // The index was checked against the manifest: a server's answer cannot be the cause.
            mOutcome = PackageRangeFetch::Outcome::Damaged;
            mReason = error;
            return false;
        }
    }
    mOutcome = fetch(missing, extractor, attach, window);
    // Links wait until the fetch is Done; failing to make them turns the outcome into Damaged, so
    // the whole package follows.
    if (mOutcome == PackageRangeFetch::Outcome::Done && !extractor.createLinks(mLog)) {
        mOutcome = PackageRangeFetch::Outcome::Damaged;
        mReason = "the links could not be made";
    }
    window.setText("Setting up runtime");
    return mOutcome == PackageRangeFetch::Outcome::Done;
}

PackageRangeFetch::Outcome RangeUpdateTask::fetch(const std::vector<std::string>& missing,
                                                  PackageEntryExtractor& extractor, const Attach& attach,
                                                  Window& window)
{
    PackageRangePlan plan;
    if (!plan.build(mRelease.index, missing, mReason)) {
        return PackageRangeFetch::Outcome::Damaged;
    }
    // A first install, say: the whole package streams into its unpack in one
    // request and never holds an entry in memory, as a range's entry is held.
    if (plan.bytes() > mRelease.index.packageSize() / 2) {
        // The half is rounded down: of a package of 101 bytes, 50 still come by ranges, while 51
        // lead here. No request has been made yet.
        mMostOfThePackage = true;
        mReason = std::to_string(plan.bytes()) + " of its " + std::to_string(mRelease.index.packageSize()) + " bytes";
        return PackageRangeFetch::Outcome::NoRange;
    }
    PackageRangeFetch fetch(mRelease.packageUrl, mRelease.index, plan);
    fetch.setNumberOfTries(kRangeTries);
    DownloadProgress progress(window, [] { return std::chrono::steady_clock::now(); });
    fetch.setOnProgress([&progress](uint64_t received, uint64_t total) { progress.onProgress(received, total); });
    attach(&fetch);
    const PackageRangeFetch::Outcome outcome = fetch.run(extractor, mReason);
    // Detached before the fetch goes out of scope, or a late cancel would abort a dead object.
    attach(nullptr);
    return outcome;
}
