#pragma once

// The per-user archive of the game's classes (a dynamic CDS archive of the VM)
// for one start: which class path and VM options the start gets. A start
// offers the archive only when it is recorded as complete for exactly this
// runtime and class path, and the file is still the one recorded; otherwise
// the start has the VM write a new one at a temporary name, which is recorded
// and renamed into place only once the VM has closed it. The VM takes such an
// archive only for jars whose paths need no escaping, so the launcher's jar in
// the data folder (whose path holds a blank) is then given by its link (a
// copy where links fail) in a blank-free cache folder; the game's own jars in
// the bundle stay where they are.
// Whatever fails around the archive leaves the start as it would be without
// one; nothing here throws.

#include <atomic>
#include <string>
#include <vector>

class LogFile;

class ClassArchive {
public:
    enum class Mode {
        None,    // the start runs as without an archive
        Offered, // the VM maps the recorded archive
        Writing, // the VM writes one when it exits
    };

    // `archiveFolder` holds the archive and its record, `cacheFolder` the
    // class path's links; `runtimeHome` is the runtime the VM comes from,
    // `classPath` its class path in order, `javaOptions` the other options it
    // gets (they decide whether the VM can use an archive). Nothing is touched
    // until prepare().
    ClassArchive(std::string archiveFolder, std::string cacheFolder, std::string runtimeHome,
                 std::vector<std::string> classPath, LogFile& log, std::vector<std::string> javaOptions = {});
    ClassArchive(const ClassArchive&) = delete;
    ClassArchive& operator=(const ClassArchive&) = delete;

    // The archive in the data folder and the links in the cache folder named
    // `dataFolderName`.
    static std::string archiveFolderOf(const std::string& dataFolderName);
    static std::string cacheFolderOf(const std::string& dataFolderName);

    // Decides for this start, removing what a stale or unfinished archive left.
    Mode prepare();
    Mode mode() const { return mMode; }

    // The class path the VM is given: the links when an archive is offered or
    // written, else the class path as given.
    std::vector<std::string> classPathEntries() const;
    // The same joined by ':'.
    std::string classPath() const;
    // What the VM gets beside the class path (none without an archive).
    std::vector<std::string> vmOptions() const;
    // For a start that writes: its VM was created (the runtime took the options).
    void vmCreated() const;
    // Once the VM has exited, or while it exits (both may come): a start that
    // mapped the archive clears its mark, a start that writes records it.
    void vmEnded() const;
    // For a start that writes: once the VM has exited, or while it exits,
    // records the archive when the VM wrote it whole and closed it, for this
    // runtime and class path still, and moves it to its name. True when
    // recorded; only the first call looks, later ones return false.
    bool recordWritten() const;

    std::string archivePath() const { return mArchiveFolder + "/classes.jsa"; }
    std::string temporaryPath() const { return archivePath() + ".part"; }
    std::string recordPath() const { return archivePath() + ".record"; }
    // What a start that writes has its VM try, until the VM runs; and what a
    // VM that never ran was tried with.
    std::string trialPath() const { return archivePath() + ".trial"; }
    std::string refusedPath() const { return archivePath() + ".refused"; }
    // Kept while a VM maps the archive: a start that finds it learns that the
    // last one that mapped it did not end as a VM ends.
    std::string mappedPath() const { return archivePath() + ".mapped"; }

private:
    // The runtime and class path as one text, the class path's digests taken
    // from `recorded` where size and time are unchanged; "" when a part cannot be read.
    std::string describe(const std::string& recorded) const;
    bool recordMatches(const std::string& record, const std::string& description) const;
    bool refreshLinks() const;
    // Whether the class path's entry at `index` is given to the VM by its link.
    bool linked(size_t index) const;
    std::string linkPath(size_t index) const;
    void removeArchive() const;
    Mode none(const std::string& reason);

    const std::string mArchiveFolder;
    const std::string mCacheFolder;
    const std::string mRuntimeHome;
    const std::vector<std::string> mClassPath;
    LogFile& mLog;
    const std::vector<std::string> mJavaOptions;
    Mode mMode = Mode::None;
    std::string mDescription;
    mutable std::atomic<bool> mLooked{false};
};
