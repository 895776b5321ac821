#pragma once

// Keeps the index of the release a native install put in place, in the data
// folder as "installedIndex.json" (written beside it and renamed), so that
// later updates know what the installed bundle holds. It runs after the
// install: when the installed launcher is the manifest's ("apphash"), the
// downloaded index, read as an index of the manifest's native package,
// replaces the record; without one (none named, its download failed, or it is
// no index of that package) the record goes, for it would describe a release
// no longer installed. When the release did not go in, the record stays.
// The index is bookkeeping: run always lets the update go on, and says in the
// log what it kept.

#include "tasks/Task.h"

class KeepIndexTask : public Task {
public:
    // `downloadPath` is where the index download landed (TemporaryFiles::indexDownload),
    // "" when the manifest names no index. `packageSha256` is the manifest's
    // "downloadsha256", "" when it gives none.
    KeepIndexTask(const std::string& downloadPath, const std::string& appHash, const std::string& packageSha256,
                  LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    // The record in the data folder.
    static std::string recordPath(const std::string& dataFolder);

private:
    // The download's text when it is an index of the manifest's package; "" otherwise, after logging why.
    std::string verifiedIndex() const;

    std::string mDownloadPath;
    std::string mAppHash;
    std::string mPackageSha256;
};
