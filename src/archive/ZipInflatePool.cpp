#include "archive/ZipInflatePool.h"

#include <algorithm>
#include <sstream>
#include <system_error>
#include <thread>

ZipInflatePool::ZipInflatePool(const std::string& archivePath, const File& targetDirectory,
                               const std::vector<ZipEntryReader::FileEntry>& entries, const ZipReuse* reuse)
    : mArchivePath(archivePath)
    , mTarget(targetDirectory)
    , mEntries(entries)
    , mReuse(reuse)
{
}

std::uint64_t ZipInflatePool::run(unzFile primary, unsigned threads)
{
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(threads, mEntries.size());
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back([this] {
                const ZipArchiveHandle own(unzOpen64(mArchivePath.c_str()));
                if (own) {
                    work(own.get());
                }
            });
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running do the rest
        }
    }
    work(primary);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return mFirstFailure.load();
}

void ZipInflatePool::work(unzFile archive)
{
    ZipEntryReader reader(archive);
    std::ostringstream log;
    for (;;) {
        const size_t at = mNext.fetch_add(1);
        // Taken in order: once one lies past a failure, so do all that follow.
        if (at >= mEntries.size() || mEntries[at].index > mFirstFailure.load()) {
            return;
        }
        // Joined here rather than kept per entry: a package of many small files
        // would otherwise hold every destination path at once.
        const std::string destination = File(mTarget, mEntries[at].name).getPath();
        const ZipEntryReader::Outcome outcome = reader.extract(mEntries[at], destination, mReuse, log);
        if (log.tellp() > 0) {
            const std::lock_guard<std::mutex> hold(mLogsLock);
            mLogs[at] = log.str();
            log.str("");
        }
        if (outcome == ZipEntryReader::Outcome::Failed) {
            noteFailure(mEntries[at].index);
        } else if (outcome == ZipEntryReader::Outcome::Reused) {
            ++mReused;
        } else {
            ++mExtracted;
        }
    }
}

void ZipInflatePool::noteFailure(std::uint64_t index)
{
    std::uint64_t current = mFirstFailure.load();
    while (index < current && !mFirstFailure.compare_exchange_weak(current, index)) {
    }
}
