#pragma once

// Keeps the index of the release a native install put in place, in the data
// folder as "installedIndex.json" (written beside it and renamed), so that
// later updates know what the installed bundle holds. The record of the
// release before is gone by then (the check task drops it when it queues the
// native update). This task runs after the install and keeps the index only
// when the installed launcher is the manifest's ("apphash"): it fetches the
// index into memory (unless the check task already fetched and checked it for
// the update), checks its size and SHA-256 against the manifest, and keeps it
// when it reads as an index of the manifest's native package. Nothing
// of it is on disk before the record's own rename, so no interruption leaves
// a part behind. The index is bookkeeping: only a Cancel of its fetch ends the
// run (as any download's does); everything else lets the update go on, after
// a log line saying what was kept.

#include "tasks/ExpectedDownload.h"
#include "tasks/Task.h"

class KeepIndexTask : public Task {
public:
    // `url` is "" when the manifest names no index; `expected` holds its
    // SHA-256 and size. `packageSha256` is the manifest's "downloadsha256",
    // "" when it gives none. `checkedText`: the index's bytes when they were
    // already fetched and checked against the same manifest this run, so that
    // they are not fetched again; "" otherwise.
    KeepIndexTask(const std::string& url, const ExpectedDownload& expected, const std::string& appHash,
                  const std::string& packageSha256, LogFile& log, TaskFactory& factory,
                  const std::string& checkedText = std::string());

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    // The record in the data folder.
    static std::string recordPath(const std::string& dataFolder);

private:
    // The index's bytes as the manifest names them; "" when they could not be had.
    std::string fetch(Window& window, bool& cancelled) const;
    // Whether `text` is an index of the manifest's package; logs why not.
    bool isIndexOfThePackage(const std::string& text) const;

    std::string mUrl;
    ExpectedDownload mExpected;
    std::string mAppHash;
    std::string mPackageSha256;
    std::string mCheckedText;
};
