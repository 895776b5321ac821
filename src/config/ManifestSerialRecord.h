#pragma once

// The highest manifest serial this installation has accepted, one decimal
// number in a file of the data folder. It only ever rises, and each write is a
// new file renamed over the old one, so a kill never leaves half a number.
// Reports by booleans; a missing, damaged or unreadable record reads as none,
// and so does a number outside 0 to kHighest.

#include <cstdint>
#include <string>

class ManifestSerialRecord {
public:
    // 2^53: the largest whole number every JSON reader keeps exact, and so the
    // largest serial a manifest may carry.
    static constexpr int64_t kHighest = 9007199254740992;

    explicit ManifestSerialRecord(std::string path);
    // The data folder's record.
    static ManifestSerialRecord inFolder(const std::string& dataFolder);

    // False when there is no usable record; `serial` is then 0.
    bool read(int64_t& serial) const;
    // Writes `serial` (0 to kHighest) when it is above the recorded one; true
    // when the record then holds at least `serial`.
    bool raiseTo(int64_t serial) const;

    const std::string& path() const { return mPath; }

private:
    bool write(int64_t serial) const;

    std::string mPath;
};
