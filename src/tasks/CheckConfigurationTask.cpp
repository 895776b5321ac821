#include "tasks/CheckConfigurationTask.h"

#include <utility>

#include "config/InstalledBundle.h"
#include "config/LauncherConfiguration.h"
#include "file/LogFile.h"
#include "http/HTTPRequest.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/AttemptCanceller.h"
#include "tasks/KeepIndexTask.h"
#include "tasks/OverlappedInstallTask.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/TemporaryFiles.h"
#include "tasks/Window.h"

namespace {

constexpr int kDownloadTries = 3;

} // namespace

CheckConfigurationTask::CheckConfigurationTask(const RunDecisions& decisions, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mDecisions(decisions)
{
}

bool CheckConfigurationTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                                 std::shared_ptr<Task>)
{
    // Cancel ends the fetch at once; a signal still ends the whole run, as
    // it does when nothing can be cancelled.
    AttemptCanceller canceller;
    window.setOnCancel(canceller.closeAction());
    LauncherConfiguration::FetchHooks hooks{[&canceller](HTTPRequest& request) {
                                                canceller.attach(request);
                                                return !canceller.wasClosed();
                                            },
                                            [&canceller] { canceller.detach(); }};
    LauncherConfiguration configuration(platform, settings, mDecisions, mLog, std::move(hooks));
    window.setOnClose({});
    // A Cancel that came just after the manifest counts as well: nothing was queued.
    if (canceller.wasClosed()) {
        const char* const line = "Cancelled, nothing was changed";
        mLog << line << std::endl;
        window.showOutcome(line);
        return false;
    }
    if (!configuration.mLoaded) {
        mLog << "Failed to download manifest" << std::endl;
        if (configuration.canRunWithoutConfig()) {
            runJavaLauncher(runner);
        } else {
            runner.addTaskNext(mFactory.createFailMessageTask(settings.mMsgDownloadFailed, true), nullptr);
        }
        return true;
    }

    mLog << "Downloaded config" << std::endl;
    // Each decision logs its verdict again when asked again, as the log shows.
    if (configuration.shouldUpdateNativeLauncher()) {
        updateNativeLauncher(configuration, runner, settings, platform);
    }
    // Elsewhere a new native launcher comes alone: it brings the rest itself.
    if (platform->isOSX() || !configuration.shouldUpdateNativeLauncher()) {
        if (configuration.shouldUpdateJavaRuntime()) {
            updateJavaVersion(configuration, runner, platform, settings);
        }
        if (configuration.shouldUpdateJavaLauncher()) {
            updateGameLauncher(configuration, platform, runner, settings);
        }
    }
    mLog << "Check to see if we can run the launcher" << std::endl;
    if (platform->isOSX() || !configuration.shouldUpdateNativeLauncher()) {
        runJavaLauncher(runner);
    }
    return true;
}

void CheckConfigurationTask::updateNativeLauncher(LauncherConfiguration& configuration, TaskRunner& runner,
                                                  Settings& settings, Platform* platform)
{
    mLog << "Native launcher outdated!" << std::endl;
    mLog << "Hash should be " << configuration.mAppHash << std::endl;
    const std::string path = TemporaryFiles::nativePackage(settings.mTmpDir);
    // Read before the record goes (queueIndexKeeping).
    std::unique_ptr<BundleIndex> record = platform->isOSX() ? readRecord(platform) : nullptr;
    const std::vector<BundleIndex::Entry> dropped =
        record ? droppedEntries(configuration, *record) : std::vector<BundleIndex::Entry>();
    std::shared_ptr<Task> update = mFactory.createUpdateLauncherTask(path, configuration.mAppHash, dropped, nullptr);
    std::shared_ptr<Task> failure = mFactory.createFailMessageTask(settings.mMsgUpdateNativeLauncherFailed, false);
    const std::string text = platform->isOSX() ? "Downloading runtime" : "Downloading native launcher";
    const ExpectedDownload expected{configuration.mDownloadHash, configuration.mDownloadSha256,
                                    configuration.mAppSize};
    std::shared_ptr<Task> download = mFactory.createDownloadFileTask(configuration.mAppLink, path, text,
                                                                     kDownloadTries, expected, update, failure);
    // With the new release's index only the entries the bundle lacks travel,
    // with a record or without, a repair too: every installed file is taken
    // only when its SHA-256, read as it is taken, is the entry's, so a damaged
    // one is simply fetched. A first install has nothing to take from: its
    // package is staged as it comes. The whole package stays the fallback.
    const BundleIndex* const next = platform->isOSX() ? configuration.manifestIndex() : nullptr;
    const bool firstInstall = settings.mJavaVersion.empty() && !record;
    if (next != nullptr && firstInstall) {
        OverlappedInstallTask::Release release{configuration.mAppLink, path,  expected, kDownloadTries,
                                               *next,                  configuration.mAppHash, dropped};
        mOverlapped = mFactory.createOverlappedInstallTask(std::move(release), failure);
        runner.addTask(mOverlapped, shared_from_this());
    } else if (next != nullptr) {
        mLog << "Updating the native package by the entries its index lists" << std::endl;
        RangeUpdateTask::Release release{configuration.mAppLink, *next, configuration.mAppHash, dropped};
        runner.addTask(mFactory.createRangeUpdateTask(std::move(release), std::move(record), download, failure),
                       shared_from_this());
    } else {
        runner.addTask(download, shared_from_this());
    }
    // The index describes the macOS bundle; elsewhere the package's install ends the run.
    if (platform->isOSX()) {
        queueIndexKeeping(configuration, runner, platform);
    }
}

std::unique_ptr<BundleIndex> CheckConfigurationTask::readRecord(Platform* platform)
{
    // Without a record nothing is known to be ours: nothing is removed.
    const std::string recordText = InstalledBundle::readRecord(platform->getAppDataFolder());
    if (recordText.empty()) {
        return nullptr;
    }
    auto record = std::make_unique<BundleIndex>();
    std::string error;
    if (!record->parse(recordText, error)) {
        mLog << "The record of the installed index does not read, so nothing it lists is removed: " << error
             << std::endl;
        return nullptr;
    }
    return record;
}

std::vector<BundleIndex::Entry> CheckConfigurationTask::droppedEntries(LauncherConfiguration& configuration,
                                                                       const BundleIndex& record)
{
    const BundleIndex* const next = configuration.manifestIndex();
    if (next == nullptr) {
        mLog << "Without the new release's index nothing the installed one lists is removed" << std::endl;
        return {};
    }
    std::vector<BundleIndex::Entry> dropped = InstalledBundle::dropped(record, *next);
    if (!dropped.empty()) {
        mLog << "The new release does not bring " << dropped.size() << " installed entries, starting with "
             << dropped.front().path << std::endl;
    }
    return dropped;
}

void CheckConfigurationTask::queueIndexKeeping(const LauncherConfiguration& configuration, TaskRunner& runner,
                                               Platform* platform)
{
    // From here on the installed bundle may be the next release's: a record of
    // the one before must not outlive it, whatever becomes of the update.
    if (File(KeepIndexTask::recordPath(platform->getAppDataFolder())).remove()) {
        mLog << "The index of the installed release goes: the native package is updated" << std::endl;
    }
    const ExpectedDownload index{std::string(), configuration.mIndexSha256, configuration.mIndexSize};
    // Behind the install, which the package's download queues directly after itself.
    // An index the decision or the range path already fetched and checked is not fetched again.
    runner.addTask(mFactory.createKeepIndexTask(configuration.mIndexUrl, index, configuration.mAppHash,
                                                configuration.mDownloadSha256, configuration.checkedIndexText()),
                   shared_from_this());
}

void CheckConfigurationTask::updateJavaVersion(LauncherConfiguration& configuration, TaskRunner& runner,
                                               Platform* platform, Settings& settings)
{
    mLog << "Update Java Version" << std::endl;
    const File runtimeDir(platform->getJavaDir(settings.mUseJdk, settings.mIs64Bit, "."),
                          configuration.mRuntimeVersion);
    mLog << "Runtime outdated!" << std::endl;
    mLog << "Runtime version should be should be " << configuration.mRuntimeVersion << std::endl;
    std::shared_ptr<Task> failure =
        settings.mJavaVersion.empty() ? mFactory.createFailMessageTask(settings.mMsgDownloadRuntimeFailed, true)
                                      : mFactory.createFailMessageTask(settings.mMsgUpdateRuntimeFailed, false);
    // The installation removes every other version, and later tasks read it too.
    settings.mJavaVersion = configuration.mRuntimeVersion;
    const std::string archive = TemporaryFiles::runtimeDownload(settings.mTmpDir);
    std::shared_ptr<Task> install = mFactory.createInstallJavaTask(archive, runtimeDir, nullptr, nullptr);
    const ExpectedDownload expected{configuration.mRuntimeHash, configuration.mRuntimeSha256,
                                    configuration.mRuntimeSize};
    runner.addTask(mFactory.createDownloadFileTask(configuration.mRuntimeUrl, archive, "Downloading runtime",
                                                   kDownloadTries, expected, install, failure),
                   shared_from_this());
}

void CheckConfigurationTask::updateGameLauncher(LauncherConfiguration& configuration, Platform*,
                                                TaskRunner& runner, Settings& settings)
{
    mLog << "Game launcher outdated!" << std::endl;
    mLog << "Hash should be " << configuration.mLauncherHash << std::endl;
    if (!settings.mLauncherDir.exist()) {
        settings.mLauncherDir.mkDirs();
    }
    std::shared_ptr<Task> failure =
        settings.mJavaLauncherHash.empty()
            ? mFactory.createFailMessageTask(settings.mMsgDownloadGameLauncherFailed, true)
            : mFactory.createFailMessageTask(settings.mMsgUpdateGameLauncherFailed, false);
    const std::string archive = TemporaryFiles::launcherDownload(settings.mLauncherDir);
    std::shared_ptr<Task> install = mFactory.createInstallLauncherTask(archive, nullptr, nullptr);
    // The manifest's digest of the compressed download, not of the installed jar.
    const ExpectedDownload expected{configuration.mLauncherLzmaHash, configuration.mLauncherLzmaSha256,
                                    configuration.mLauncherSize};
    std::shared_ptr<Task> download = mFactory.createDownloadFileTask(configuration.mLauncherUrl, archive,
                                                                     "Downloading launcher", kDownloadTries, expected,
                                                                     install, failure);
    // Fetched beside the native package, installed at its turn.
    if (const auto overlapped = std::dynamic_pointer_cast<OverlappedInstallTask>(mOverlapped)) {
        overlapped->overlapWith(download);
    }
    runner.addTask(download, nullptr);
}

void CheckConfigurationTask::runJavaLauncher(TaskRunner& runner)
{
    mLog << "runJavaLauncher" << std::endl;
    runner.addTask(mFactory.createStartJarTask(), shared_from_this());
}
