#pragma once

// What a ZIP archive's end records declare, and how many entries its central
// directory really holds. Our own reader, because minizip 1.1 keeps the central
// directory's bounds to itself and takes a count of 65,535 in the classic end
// record for "go on until a header does not read", so an archive with more
// entries than its records declare extracts partly and looks complete.
// Failures: read() returns false when no end record can be found or read.

#include <cstdint>
#include <string>

class ZipDirectory {
public:
    bool read(const std::string& path);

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

private:
    std::uint64_t mDeclaredEntries = 0;
    std::uint64_t mFoundEntries = 0;
    bool mHeadersFillDirectory = false;
    bool mEndRecordOnly = false;
};
