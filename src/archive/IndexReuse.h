#pragma once

// Takes the file entries of a native package's index from the installed
// bundle into a staging directory instead of fetching them: an installed
// file is the entry's when it has the entry's size and SHA-256, read as it is
// taken (ZipReuse: a hard link, or a copy; never through a link, never from
// outside the bundle). Candidates are the entry's own path and every file
// entry of the record of the installed index with the same size and SHA-256,
// so that a moved or renamed file is found too. Without a record only the
// own path is a candidate. Parent directories in staging are made as needed.
// The files are read on up to ZipUnpacker::kMaxThreads threads (one per core).
// Failures: stage returns the paths of the file entries no candidate gave,
// which are to be fetched; none of them is left in part in staging.

#include <string>
#include <vector>

#include "archive/BundleIndex.h"

class ZipReuse;

class IndexReuse {
public:
    // `record` may be null: no record of the installed index.
    IndexReuse(const std::string& bundleDir, const BundleIndex* record);

    std::vector<std::string> stage(const BundleIndex& next, const std::string& stagingDir) const;

private:
    // Whether a candidate gave `entry` its file in staging.
    bool takeOne(const ZipReuse& reuse, const BundleIndex::Entry& entry, const std::string& stagingDir) const;
    std::vector<std::string> candidatesFor(const BundleIndex::Entry& entry) const;

    std::string mBundleDir;
    const BundleIndex* mRecord;
};
