#pragma once

// Reads the entries of one open minizip archive: a link's text into memory, or
// a file entry into its destination. One reader per archive handle, and one
// handle per thread. Failures: readCurrent() returns false and extract()
// Outcome::Failed, after writing the cause as a line to the given stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include <minizip/unzip.h>

class ZipReuse;

struct ZipArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using ZipArchiveHandle = std::unique_ptr<void, ZipArchiveCloser>;

class ZipEntryReader {
public:
    enum class Outcome { Extracted, Reused, Skipped, Failed };

    // A file entry as the first pass over the central directory found it; its
    // destination's directories exist.
    struct FileEntry {
        std::uint64_t index; // in central directory order
        unz64_file_pos position;
        std::uint64_t size;
        std::string name; // the destination is the target directory joined with it
        std::uint32_t crc;
        // What the extracted file gets, whatever the umask: 0755 for a program
        // (an entry with any execute bit), else 0644.
        mode_t mode;
    };

    // Takes each piece of an entry's data; false when it cannot.
    using Sink = std::function<bool(const char* data, size_t size)>;

    explicit ZipEntryReader(unzFile archive);

    // Opens the current entry and reads it to its end into `sink`. Complete
    // means: exactly `declaredSize` bytes, and the checksum right.
    bool readCurrent(std::uint64_t declaredSize, const std::string& destination, const Sink& sink, std::ostream& log);
    // Takes the entry from `reuse` (may be null) when the installed copy is the
    // same, else goes to it and extracts it. The destination is opened without
    // following a link in its last component, and a destination that shares its
    // inode with another name is replaced, never written into.
    Outcome extract(const FileEntry& entry, const std::string& destination, const ZipReuse* reuse, std::ostream& log);

private:
    // The entry is open; closes it on every way out.
    bool readToEnd(std::uint64_t declaredSize, const std::string& destination, const Sink& sink, std::ostream& log);

    unzFile mArchive;
    std::vector<char> mBuffer;
};
