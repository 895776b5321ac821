/*
 * Reads a ZIP file's central directory, starting from the end of the file. read finds the classic
 * end record, lets a ZIP64 end record replace its numbers, then walks the central headers and, if
 * asked, collects them as entries. Once an end record is found it returns true even if the
 * directory is damaged; callers judge that by comparing the declared and found counts and by
 * mHeadersFillDirectory. localDataOffset works apart from this, on a single local header.
 */
#include "archive/ZipDirectory.h"

#include <algorithm>
#include <vector>

#include "archive/FileSeqInStream.h"

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kMaxCommentSize = 0xFFFF;

// Starts at the highest byte and shifts downwards: 50 4b 05 06 becomes 0x06054b50. The result
// holds at most 8 bytes.
std::uint64_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Filled from the classic record first; a ZIP64 record then replaces everything but endPosition
// and commentSize.
struct EndRecords {
    std::uint64_t endPosition = 0;      // of the classic end record
    std::uint64_t directoryEnd = 0;     // where the central directory ends in the file
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;  // as declared, without prepended data
    std::uint64_t entries = 0;
    size_t commentSize = 0;
};

// The last classic end record, as minizip looks for it: the signature nearest
// the end within the largest comment's reach.
bool findEndRecord(FileSeqInStream& in, std::uint64_t fileSize, EndRecords& records)
{
    // At most 22 + 65535 = 65557 bytes, the furthest from the end that a record with a full
    // comment can begin.
    const std::uint64_t window = std::min<std::uint64_t>(fileSize, kEndSize + kMaxCommentSize);
    std::vector<unsigned char> tail(static_cast<size_t>(window));
    if (window < kEndSize || !in.seek(fileSize - window) || !in.readExactly(tail.data(), tail.size())) {
        return false;
    }
    // The test precedes the decrement, so the body sees tail.size() - 22 down to 0 and the
    // unsigned index never wraps inside it. A tail of 22 bytes is tried at 0 only.
    for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (littleEndian(record, 4) == kEndSignature) {
            records.endPosition = fileSize - window + at;
            records.entries = littleEndian(record + 10, 2);
            records.directorySize = littleEndian(record + 12, 4);
            records.directoryOffset = littleEndian(record + 16, 4);
            records.commentSize = static_cast<size_t>(littleEndian(record + 20, 2));
            records.directoryEnd = records.endPosition;
            return true;
        }
    }
    return false;
}

// A ZIP64 locator right before the classic record leads to the ZIP64 end
// record, whose count and size replace the classic ones (which may be capped).
void readZip64EndRecord(FileSeqInStream& in, EndRecords& records)
{
    unsigned char locator[kZip64LocatorSize];
    // Without a readable locator, the classic numbers stand. The same holds below if the record it
    // points to does not check out.
    if (records.endPosition < kZip64LocatorSize || !in.seek(records.endPosition - kZip64LocatorSize) ||
        !in.readExactly(locator, sizeof locator) || littleEndian(locator, 4) != kZip64LocatorSignature) {
        return;
    }
    const std::uint64_t position = littleEndian(locator + 8, 8);
    unsigned char record[kZip64EndSize];
    if (!in.seek(position) || !in.readExactly(record, sizeof record) || littleEndian(record, 4) != kZip64EndSignature) {
        return;
    }
    records.entries = littleEndian(record + 32, 8);
    records.directorySize = littleEndian(record + 40, 8);
    records.directoryOffset = littleEndian(record + 48, 8);
    // The ZIP64 record sits between the directory and the classic record, so the directory ends
    // where it begins.
    records.directoryEnd = position;
}

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint64_t kZip64Marker32 = 0xFFFFFFFFu;

// The ZIP64 extra field holds, in this order, each of the three values whose
// 32-bit field is all ones.
void applyZip64Extra(const unsigned char* extra, size_t length, ZipDirectory::CentralEntry& entry)
{
    std::uint64_t* const values[] = {&entry.size, &entry.compressedSize, &entry.localHeaderOffset};
    // Each extra field is a 2-byte id, a 2-byte length and its data. `at` moves past the field
    // before any `continue`, so a foreign field is skipped and one running beyond the buffer ends
    // the loop.
    for (size_t at = 0; at + 4 <= length;) {
        const std::uint64_t id = littleEndian(extra + at, 2);
        const size_t size = static_cast<size_t>(littleEndian(extra + at + 2, 2));
        const size_t start = at + 4;
        at = start + size;
        if (id != kZip64ExtraId || at > length) {
            continue;
        }
        size_t read = 0;
        for (std::uint64_t* value : values) {
            // Values that were not capped take no room in the field. If only compressedSize and
            // localHeaderOffset are all ones, they come from bytes 0 to 7 and 8 to 15.
            if (*value == kZip64Marker32 && read + 8 <= size) {
                *value = littleEndian(extra + start + read, 8);
                read += 8;
            }
        }
        break;
    }
    for (const std::uint64_t* value : values) {
        // A value that is still all ones got no usable replacement from the extra field, or was
        // given that same number by it.
        entry.zip64Missing = entry.zip64Missing || *value == kZip64Marker32;
    }
}

// The rest of a central header whose fixed part, just read, is `header`.
bool readCentralEntry(FileSeqInStream& in, const unsigned char* header, std::uint64_t prepended,
                      ZipDirectory::CentralEntry& entry)
{
    const size_t nameLength = static_cast<size_t>(littleEndian(header + 28, 2));
    const size_t extraLength = static_cast<size_t>(littleEndian(header + 30, 2));
    // The header's comment is not read here; the caller seeks to the next header itself.
    std::vector<unsigned char> variable(nameLength + extraLength);
    if (!variable.empty() && !in.readExactly(variable.data(), variable.size())) {
        return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(variable.data()), nameLength);
    entry.flags = static_cast<std::uint16_t>(littleEndian(header + 8, 2));
    entry.method = static_cast<std::uint16_t>(littleEndian(header + 10, 2));
    entry.crc = static_cast<std::uint32_t>(littleEndian(header + 16, 4));
    entry.compressedSize = littleEndian(header + 20, 4);
    entry.size = littleEndian(header + 24, 4);
    entry.externalAttributes = static_cast<std::uint32_t>(littleEndian(header + 38, 4));
    entry.localHeaderOffset = littleEndian(header + 42, 4);
    applyZip64Extra(variable.data() + nameLength, extraLength, entry);
    // Added only after the ZIP64 step, which recognises a capped offset by its raw value.
    entry.localHeaderOffset += prepended;
    return true;
}

} // namespace

bool ZipDirectory::read(const std::string& path, std::vector<CentralEntry>* entries)
{
    FileSeqInStream in;
    std::uint64_t fileSize = 0;
    EndRecords records;
    if (!in.open(path) || !in.regularFileSize(fileSize) || !findEndRecord(in, fileSize, records)) {
        return false;
    }
    // Judged from the classic record, before ZIP64 numbers can replace its count. An empty archive
    // without a comment is exactly 22 bytes long.
    mEndRecordOnly = records.endPosition == 0 && records.entries == 0 && fileSize == kEndSize + records.commentSize;
    readZip64EndRecord(in, records);
    mDeclaredEntries = records.entries;
    mFoundEntries = 0;
    mHeadersFillDirectory = false;
    // Offsets inside the archive are taken relative to where the directory
    // ends, as minizip does, so that data prepended to an archive is allowed.
    if (records.directorySize > records.directoryEnd) {
        // The end record exists but its directory cannot fit before it, so no headers are counted
        // and mHeadersFillDirectory stays false.
        return true;
    }
    std::uint64_t position = records.directoryEnd - records.directorySize;
    mDirectoryStart = position;
    // A directory found at 1500 but declared at 1000 means 500 bytes were prepended, which are
    // then added to every local header offset.
    const std::uint64_t prepended = position >= records.directoryOffset ? position - records.directoryOffset : 0;
    unsigned char header[kCentralHeaderSize];
    // position never passes directoryEnd, so the subtraction cannot wrap. The seek is needed on
    // each round because the stream stands wherever the previous entry's reading stopped.
    while (records.directoryEnd - position >= kCentralHeaderSize && in.seek(position) &&
           in.readExactly(header, sizeof header) && littleEndian(header, 4) == kCentralHeaderSignature) {
        const std::uint64_t next = position + kCentralHeaderSize + littleEndian(header + 28, 2) +
                                   littleEndian(header + 30, 2) + littleEndian(header + 32, 2);
        // A header whose name, extra field or comment would reach beyond the directory is not
        // counted.
        if (next > records.directoryEnd) {
            break;
        }
        // Without a vector the headers are only counted. With one, entries are appended to what it
        // already holds, and a partly read one is taken out again.
        if (entries != nullptr) {
            entries->emplace_back();
            if (!readCentralEntry(in, header, prepended, entries->back())) {
                entries->pop_back();
                break;
            }
        }
        ++mFoundEntries;
        position = next;
    }
    // Also true for a directory of size 0, where the loop does not run.
    mHeadersFillDirectory = position == records.directoryEnd;
    return true;
}

bool ZipDirectory::localDataOffset(FileSeqInStream& in, std::uint64_t headerOffset, std::uint64_t& dataOffset)
{
    unsigned char header[kLocalHeaderSize];
    if (!in.seek(headerOffset) || !in.readExactly(header, sizeof header) ||
        littleEndian(header, 4) != kLocalHeaderSignature) {
        return false;
    }
    // The local header's own lengths are used, since its extra field may differ from the central
    // one. A header at 0 with a 5-byte name and no extra field puts the data at 35.
    dataOffset = headerOffset + kLocalHeaderSize + littleEndian(header + 26, 2) + littleEndian(header + 28, 2);
    return true;
}
