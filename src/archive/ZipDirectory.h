#pragma once

// What a ZIP archive's end records declare, and how many entries its central
// directory really holds. Our own reader, because minizip 1.1 keeps the central
// directory's bounds to itself and takes a count of 65,535 in the classic end
// record for "go on until a header does not read", so an archive with more
// entries than its records declare extracts partly and looks complete.
// Failures: read() returns false when no end record can be found or read.

#include <cstdint>
#include <string>
#include <vector>

class FileSeqInStream;

class ZipDirectory {
public:
    // One central header as stored, with its ZIP64 extra field applied.
    struct CentralEntry {
        std::string name; // the stored bytes, a NUL included
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        // Where its local header lies in the file (data prepended to the
        // archive accounted for).
        std::uint64_t localHeaderOffset = 0;
        std::uint32_t externalAttributes = 0;
        // A 32-bit field said "see the ZIP64 extra field" and that field lacked the value.
        bool zip64Missing = false;
    };

    // With `entries`, every central header found is also kept there.
    bool read(const std::string& path, std::vector<CentralEntry>* entries = nullptr);

    // Where the data of the entry whose local header is at `headerOffset`
    // starts: past the header's name and extra field, whose lengths may differ
    // from the central header's. False when no local header is there.
    static bool localDataOffset(FileSeqInStream& in, std::uint64_t headerOffset, std::uint64_t& dataOffset);

    // From the ZIP64 end record when the archive has one, else the classic one.
    std::uint64_t declaredEntries() const { return mDeclaredEntries; }
    // Central headers found one after another from the directory's start, up to
    // its declared end or the first one that does not read.
    std::uint64_t foundEntries() const { return mFoundEntries; }
    // True when those headers fill the declared directory exactly.
    bool headersFillDirectory() const { return mHeadersFillDirectory; }
    // Nothing but the classic end record at offset 0, which minizip 1.1 refuses
    // to open although it is a valid archive without entries.
    bool isEndRecordOnly() const { return mEndRecordOnly; }
    // Where the central directory starts in the file: local data ends there.
    std::uint64_t directoryStart() const { return mDirectoryStart; }

private:
    std::uint64_t mDeclaredEntries = 0;
    std::uint64_t mFoundEntries = 0;
    bool mHeadersFillDirectory = false;
    bool mEndRecordOnly = false;
    std::uint64_t mDirectoryStart = 0;
};
