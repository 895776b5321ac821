#include "archive/IndexReuse.h"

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

std::vector<std::string> IndexReuse::stage(const BundleIndex& next, const std::string& stagingDir) const
{
    const ZipReuse reuse(mBundleDir);
    std::vector<std::string> missing;
    for (const BundleIndex::Entry& entry : next.entries()) {
        if (entry.kind != BundleIndex::Kind::File) {
            continue;
        }
        const File destination(File(stagingDir), entry.path);
        const size_t slash = entry.path.rfind('/');
        if (slash != std::string::npos) {
            File(File(stagingDir), entry.path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
        }
        bool taken = false;
        for (const std::string& candidate : candidatesFor(entry)) {
            if (reuse.takeBySha256(candidate, entry.size, entry.sha256, PackageEntryExtractor::installedMode(entry),
                                   destination.getPath())) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            missing.push_back(entry.path);
        }
    }
    return missing;
}
