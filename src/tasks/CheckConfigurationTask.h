#pragma once

// The update flow's first task: fetches the manifest and queues, for each
// outdated part, a download whose success task installs it and whose failure
// task shows a message; last the launcher start. Without a manifest it starts
// what is installed, or queues the download-failure message. run returns
// false only when the window's Cancel ended the fetch: the run then stops.

#include <memory>
#include <vector>

#include "archive/BundleIndex.h"
#include "settings/RunDecisions.h"
#include "tasks/Task.h"

class LauncherConfiguration;

class CheckConfigurationTask : public Task {
public:
    // `decisions`: the updater's own (its "--repair"); the manifest has no time bound here.
    CheckConfigurationTask(const RunDecisions& decisions, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    void updateNativeLauncher(LauncherConfiguration& configuration, TaskRunner& runner, Settings& settings,
                              Platform* platform);
    // Also sets the settings' mJavaVersion to the manifest's runtime version.
    void updateJavaVersion(LauncherConfiguration& configuration, TaskRunner& runner, Platform* platform,
                           Settings& settings);
    void updateGameLauncher(LauncherConfiguration& configuration, Platform* platform, TaskRunner& runner,
                            Settings& settings);
    void runJavaLauncher(TaskRunner& runner);

private:
    // The entries the record of the installed release's index lists and the
    // manifest's index lacks; none without a record or without that index.
    // The record of the installed index; null when there is none or it does not read.
    std::unique_ptr<BundleIndex> readRecord(Platform* platform);
    std::vector<BundleIndex::Entry> droppedEntries(LauncherConfiguration& configuration, const BundleIndex& record);
    // Drops the record of the installed release's index and queues the task
    // that keeps the next one's after the install (see KeepIndexTask).
    void queueIndexKeeping(const LauncherConfiguration& configuration, TaskRunner& runner, Platform* platform);

    const RunDecisions mDecisions;
    // The first install's overlapped package install, when one is queued: the
    // jar's download runs beside it.
    std::shared_ptr<Task> mOverlapped;
};
