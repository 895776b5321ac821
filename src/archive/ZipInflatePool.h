#pragma once

// Extracts the file entries of one archive on a few threads, the calling one
// among them, each thread with its own minizip handle on the archive. Entries
// are taken in central directory order; once one fails, no later one is
// started, and the ones before it are finished, so that what precedes the
// first failure is exactly what a single thread would have done (entries after
// it may have been extracted too). What each entry logs is kept apart, for the
// caller to write in entry order. Failures: run() returns the index of the
// first entry that failed.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/ZipEntryReader.h"
#include "file/File.h"

class ZipReuse;

class ZipInflatePool {
public:
    static constexpr std::uint64_t kNoFailure = UINT64_MAX;

    // Each entry goes to `targetDirectory` joined with its name.
    ZipInflatePool(const std::string& archivePath, const File& targetDirectory,
                   const std::vector<ZipEntryReader::FileEntry>& entries, const ZipReuse* reuse);

    // `primary` serves the calling thread; `threads` counts it.
    std::uint64_t run(unzFile primary, unsigned threads);

    // After run(): what each entry that logged anything logged, by its place
    // in `entries`. Most log nothing, so only those are kept.
    const std::map<size_t, std::string>& logs() const { return mLogs; }
    std::uint64_t reused() const { return mReused.load(); }
    std::uint64_t extracted() const { return mExtracted.load(); }

private:
    void work(unzFile archive);
    void noteFailure(std::uint64_t index);

    const std::string mArchivePath;
    const File& mTarget;
    const std::vector<ZipEntryReader::FileEntry>& mEntries;
    const ZipReuse* mReuse;
    std::mutex mLogsLock;
    std::map<size_t, std::string> mLogs;
    std::atomic<size_t> mNext{0};
    std::atomic<std::uint64_t> mFirstFailure{kNoFailure};
    std::atomic<std::uint64_t> mReused{0};
    std::atomic<std::uint64_t> mExtracted{0};
};
