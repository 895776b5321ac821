#include "archive/IndexReuse.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "archive/PackageEntryExtractor.h"
#include "archive/ZipReuse.h"
#include "archive/ZipUnpacker.h"
#include "file/File.h"

IndexReuse::IndexReuse(const std::string& bundleDir, const BundleIndex* record)
    : mBundleDir(bundleDir)
    , mRecord(record)
{
}

std::vector<std::string> IndexReuse::candidatesFor(const BundleIndex::Entry& entry) const
{
    std::vector<std::string> candidates{entry.path};
    if (mRecord == nullptr) {
        return candidates;
    }
    for (const BundleIndex::Entry& installed : mRecord->entries()) {
        if (installed.kind == BundleIndex::Kind::File && installed.size == entry.size &&
            installed.sha256 == entry.sha256 && installed.path != entry.path &&
            BundleIndex::isIndexPath(installed.path)) {
            candidates.push_back(installed.path);
        }
    }
    return candidates;
}

bool IndexReuse::takeOne(const ZipReuse& reuse, const BundleIndex::Entry& entry, const std::string& stagingDir) const
{
    const std::string destination = File(File(stagingDir), entry.path).getPath();
    for (const std::string& candidate : candidatesFor(entry)) {
        if (reuse.takeBySha256(candidate, entry.size, entry.sha256, PackageEntryExtractor::installedMode(entry),
                               destination)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> IndexReuse::stage(const BundleIndex& next, const std::string& stagingDir) const
{
    // The directories first, on this thread: the takes then only read and link.
    std::vector<const BundleIndex::Entry*> files;
    for (const BundleIndex::Entry& entry : next.entries()) {
        if (entry.kind != BundleIndex::Kind::File) {
            continue;
        }
        files.push_back(&entry);
        const size_t slash = entry.path.rfind('/');
        if (slash != std::string::npos) {
            File(File(stagingDir), entry.path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
        }
    }
    // Reading every file's SHA-256 is most of the time an update takes: the
    // files are read on a few threads, each entry by one of them (an index
    // names each path once, so no two threads write one destination).
    const ZipReuse reuse(mBundleDir);
    std::vector<char> taken(files.size(), 0);
    std::atomic<size_t> nextAt{0};
    const auto work = [&] {
        for (size_t at = nextAt.fetch_add(1); at < files.size(); at = nextAt.fetch_add(1)) {
            taken[at] = takeOne(reuse, *files[at], stagingDir) ? 1 : 0;
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = std::min<size_t>(std::min(cores, ZipUnpacker::kMaxThreads), files.size());
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running do the rest
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    std::vector<std::string> missing;
    for (size_t at = 0; at < files.size(); ++at) {
        if (taken[at] == 0) {
            missing.push_back(files[at]->path);
        }
    }
    return missing;
}
