#pragma once

// Extracts the native package's entries into a staging directory while its
// download is still writing it: the download reports how many bytes of the
// file are written (written), and each file entry is inflated on one of a few
// threads as its bytes come, piece by piece (never its whole range at once),
// each piece read once it is written, and checked against the index
// (PackageEntryExtractor). The index is trusted; the package's bytes are not:
// an entry that fails while bytes still come (a transfer that started over
// rewrites the file) is tried once more from the finished file.
// Nothing staged counts until finish, which the caller calls only once the
// whole package was checked by its digests and size: it extracts what is
// left, makes the directories and links, and checks that the staging
// directory holds exactly the index's entries. Failures: finish returns false
// and says why in `error`; what was staged stays for the caller to discard.
// stop (a failed or cancelled download) tells the threads to end, without
// waiting for them (the destructor waits); a stopped extractor never finishes.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/BundleIndex.h"
#include "archive/PackageEntryExtractor.h"

class LogFile;

class PackageStreamExtractor {
public:
    // `threads`: 0 for one per core, at most ZipUnpacker::kMaxThreads.
    PackageStreamExtractor(const std::string& packagePath, const BundleIndex& index,
                           const std::string& stagingDirectory, unsigned threads);
    ~PackageStreamExtractor();
    PackageStreamExtractor(const PackageStreamExtractor&) = delete;
    PackageStreamExtractor& operator=(const PackageStreamExtractor&) = delete;

    // From the writer's thread: the first `bytes` of the file are written.
    void written(std::uint64_t bytes);
    // From any thread; idempotent.
    void stop();
    bool finish(LogFile& log, std::string& error);

    // After finish: the entries extracted while the download ran.
    std::uint64_t extractedEarly() const { return mExtractedEarly; }

private:
    void work();
    bool extract(const BundleIndex::Entry& entry, std::string& error);
    // Waits until the first `end` bytes are written; false once stopped.
    bool await(std::uint64_t end);
    bool stagedTreeIsTheIndex(std::string& error) const;
    void joinWorkers();

    const std::string mPackagePath;
    const BundleIndex& mIndex;
    const std::string mStagingDirectory;
    PackageEntryExtractor mExtractor;
    // File entries by the end of their range: the order their bytes complete.
    std::vector<const BundleIndex::Entry*> mFiles;
    std::vector<char> mDone;

    std::mutex mMutex;
    std::condition_variable mWake;
    std::uint64_t mWritten = 0;
    // What each waiting reader needs written.
    std::multiset<std::uint64_t> mAwaited;
    std::size_t mNext = 0;
    bool mStopped = false;
    std::uint64_t mExtractedEarly = 0;
    std::vector<std::thread> mWorkers;
};
