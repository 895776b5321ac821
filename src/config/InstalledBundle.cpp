/*
 * Finds what installing an index would change by turning indexes into maps keyed by path and
 * walking those, so differences are searched in path order, not in the order of the index. The
 * record comparison sets two such maps against each other; the disk comparison stats each entry
 * and reads link text or hashes contents only once the kind, and for files the size, agree. Index
 * files are read whole through one descriptor or given up as empty text.
 */
#include "config/InstalledBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "archive/SHA256.h"
#include "os/FileDescriptor.h"
#include "os/LinkFreePath.h"

namespace {

using Entry = BundleIndex::Entry;

// The install gives a file 0644, or 0755 when the package marks it
// executable, and every directory 0755: of an entry's mode only that one bit
// reaches the bundle.
bool installsAsProgram(const Entry& entry)
{
    return entry.kind == BundleIndex::Kind::File && (entry.mode & 0111) != 0;
}

// "" when both install the same, else what differs.
std::string entryDifference(const Entry& installed, const Entry& next)
{
    if (installed.kind != next.kind) {
        return next.path + ": kind";
    }
    if (installed.size != next.size) {
        return next.path + ": size";
    }
    if (installed.sha256 != next.sha256) {
        return next.path + ": sha256";
    }
    if (installed.link != next.link) {
        return next.path + ": link";
    }
    // Modes 0644 and 0600 count as equal here, while 0644 against 0755 is a difference.
    if (installsAsProgram(installed) != installsAsProgram(next)) {
        return next.path + ": mode";
    }
    return std::string();
}

// The map points into the index's own entries, so the index must outlive it.
std::map<std::string, const Entry*> byPath(const BundleIndex& index)
{
    std::map<std::string, const Entry*> entries;
    for (const Entry& entry : index.entries()) {
        // A package that holds a path twice installs its last entry.
        entries[entry.path] = &entry;
    }
    return entries;
}

// readlink cuts long text without telling, so the buffer has one byte more than expected: for size
// 3, a link text of "abcd" fills all 4 bytes and is seen as too long. Failure and excess give a
// single NUL byte instead of "", which would pass for a match where the expected text is empty.
std::string readLink(const std::string& path, size_t size)
{
    std::vector<char> text(size + 1);
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    return length < 0 || static_cast<size_t>(length) > size ? std::string("\0", 1)
                                                             : std::string(text.data(), static_cast<size_t>(length));
}

// "" when the installed entry is what `entry` installs. The mode is not
// compared: the install also makes the bundle's programs and the runtime's
// executable by name, so an installed bit need not be the package's.
std::string installedDifference(const std::string& bundleDir, const Entry& entry)
{
    struct stat info;
    if (!LinkFreePath::statBelow(bundleDir, entry.path, info)) {
        return entry.path + ": missing";
    }
    const std::string path = bundleDir + "/" + entry.path;
    switch (entry.kind) {
    case BundleIndex::Kind::Directory:
        return S_ISDIR(info.st_mode) ? std::string() : entry.path + ": kind";
    case BundleIndex::Kind::Link:
        if (!S_ISLNK(info.st_mode)) {
            return entry.path + ": kind";
        }
        return readLink(path, entry.link.size()) == entry.link ? std::string() : entry.path + ": link";
    case BundleIndex::Kind::File:
        if (!S_ISREG(info.st_mode)) {
            return entry.path + ": kind";
        }
        // Compared before hashing, so a file of another size is never read.
        if (static_cast<std::uint64_t>(info.st_size) != entry.size) {
            return entry.path + ": size";
        }
        return SHA256::fromFile(path) == entry.sha256 ? std::string() : entry.path + ": sha256";
    }
    return entry.path + ": " + BundleIndex::kindName(entry.kind);
}

} // namespace

std::string InstalledBundle::recordPath(const std::string& dataFolder)
{
    return dataFolder + "/installedIndex.json";
}

std::string InstalledBundle::readRecord(const std::string& dataFolder)
{
    return readIndexFile(recordPath(dataFolder));
}

std::string InstalledBundle::readIndexFile(const std::string& path)
{
    const FileDescriptor file = FileDescriptor::openNoFollow(path, O_RDONLY);
    struct stat info;
    // Type and size come from the opened descriptor, so they describe the very file that is read
    // below, even if the name is replaced meanwhile.
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > BundleIndex::kMaxDocumentSize) {
        return std::string();
    }
    std::string text;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count == 0) {
            return text;
        }
        // An interrupted read passes both checks with nothing appended and is tried again; any
        // other error drops the part already read, so no truncated index is returned.
        if (count < 0 && errno != EINTR) {
            return std::string();
        }
        if (count > 0) {
            text.append(chunk.data(), static_cast<size_t>(count));
        }
        // The file may have grown since fstat, so the bound is checked again after each chunk.
        if (text.size() > BundleIndex::kMaxDocumentSize) {
            return std::string();
        }
    }
}

std::string InstalledBundle::differenceOfRecord(const BundleIndex& installed, const BundleIndex& next)
{
    const std::map<std::string, const Entry*> before = byPath(installed);
    const std::map<std::string, const Entry*> after = byPath(next);
    for (const auto& [path, entry] : after) {
        const auto there = before.find(path);
        if (there == before.end()) {
            return path + ": new " + BundleIndex::kindName(entry->kind);
        }
        const std::string difference = entryDifference(*there->second, *entry);
        if (!difference.empty()) {
            return difference;
        }
    }
    // Reached only when nothing is new or changed: a file moved from a to b is therefore reported
    // as b being new, not as a being dropped.
    for (const auto& [path, entry] : before) {
        if (after.count(path) == 0) {
            return path + ": dropped " + BundleIndex::kindName(entry->kind);
        }
    }
    return std::string();
}

std::string InstalledBundle::differenceOnDisk(const std::string& bundleDir, const BundleIndex& next)
{
    for (const auto& [path, entry] : byPath(next)) {
        const std::string difference = installedDifference(bundleDir, *entry);
        if (!difference.empty()) {
            return difference;
        }
    }
    return std::string();
}

std::vector<BundleIndex::Entry> InstalledBundle::dropped(const BundleIndex& previous, const BundleIndex& next)
{
    const std::map<std::string, const Entry*> after = byPath(next);
    std::vector<Entry> gone;
    // Only paths are compared, so an entry that merely changed its kind is not listed. The result
    // is in path order, which puts a directory such as "lib" before "lib/a".
    for (const auto& [path, entry] : byPath(previous)) {
        if (after.count(path) == 0 && BundleIndex::isIndexPath(path)) {
            gone.push_back(*entry);
        }
    }
    return gone;
}
