#pragma once

// Writes single entries of a native package into a staging directory from the
// bytes of their byte range (local header and compressed data) and their
// index entry, which is trusted: the bytes must agree with it. A file's local
// header must carry its name and method (and its sizes and CRC-32 unless a
// data descriptor follows the data), its data must inflate (or, stored, copy)
// to exactly its size, CRC-32 and SHA-256. The file gets the installed mode
// (ZipUnpacker::kProgramMode for a program, else kFileMode) and is written
// beside its place and renamed there, never through a link. Directories and
// links are made from the index alone, as ZipUnpacker makes them: links last,
// only relative and inside the staging directory (ZipLinks).
// Failures: extractFile, makeDirectory and addLink return false and say why
// in `error`; nothing is then left at the entry's place, nor beside it.
// createLinks returns false after logging the cause.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "archive/BundleIndex.h"
#include "archive/ZipLinks.h"
#include "file/File.h"

class LogFile;

class PackageEntryExtractor {
public:
    // The directory is made when missing.
    explicit PackageEntryExtractor(const std::string& stagingDirectory);

    // `bytes` holds the entry's range, from entry.offset to entry.dataOffset +
    // entry.compressedSize.
    bool extractFile(const BundleIndex::Entry& entry, const char* bytes, std::size_t size, std::string& error);
    // Reads `length` bytes of the entry's range, from `at` past entry.offset,
    // into `into`; false when they cannot be had.
    using RangeReader = std::function<bool(std::uint64_t at, std::size_t length, char* into)>;
    // The same, the range read piece by piece as the entry is written (the
    // whole range is never held); from several threads at once, each with its
    // own entry.
    bool extractFile(const BundleIndex::Entry& entry, const RangeReader& read, std::string& error);
    bool makeDirectory(const BundleIndex::Entry& entry, std::string& error);
    // Collects the link; createLinks makes all, once every one is known.
    bool addLink(const BundleIndex::Entry& entry, std::string& error);
    bool createLinks(LogFile& log) const;

    // What a file entry gets installed with: only whether it is a program
    // comes from the package.
    static mode_t installedMode(const BundleIndex::Entry& entry);

private:
    File mStaging;
    ZipLinks mLinks;
};
