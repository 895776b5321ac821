#pragma once

// What an index of the native package says of the installed bundle: whether
// installing it would change anything, judged from the record of the index
// installed before or from the installed files themselves, and which entries
// of the release before it no longer brings. An index lists path, kind, size,
// mode, link text and SHA-256 per entry; offsets and compression are left out,
// since a package made again moves them without changing what it installs.
// Failures: the differences are "" when nothing differs, else the first one
// found; nothing here throws.

#include <string>
#include <vector>

#include "archive/BundleIndex.h"

class InstalledBundle {
public:
    // "installedIndex.json" in the data folder: the index of the release the
    // updater installed, kept after the install.
    static std::string recordPath(const std::string& dataFolder);
    // The record's bytes; "" when there is none, or it is a link, no regular
    // file, or larger than any index.
    static std::string readRecord(const std::string& dataFolder);
    // The same for any file of the data folder that holds an index.
    static std::string readIndexFile(const std::string& path);

    // Whether installing `next` over the release `installed` lists changes
    // anything. Reads no file.
    static std::string differenceOfRecord(const BundleIndex& installed, const BundleIndex& next);
    // Whether installing `next` would change the bundle at `bundleDir`: every
    // entry `next` lists must be there, of its kind, with its link text, or
    // its size and SHA-256 (each file is read once). What `next` does not
    // list is not looked at.
    static std::string differenceOnDisk(const std::string& bundleDir, const BundleIndex& next);

    // The entries of `previous` whose paths `next` does not list, each a
    // path an index may hold.
    static std::vector<BundleIndex::Entry> dropped(const BundleIndex& previous, const BundleIndex& next);
};
