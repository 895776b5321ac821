#pragma once

// The keys this installation adopted from a signed manifest's "keys"
// ("manifestKeys" in the data folder, one base64 key a line). Once there,
// they replace the Info.plist's keys: a key the publisher left out of the list
// is no longer trusted. Each write is a new file renamed over the old one.
// A file that is there but cannot be read whole, or holds no list of 1 to 16
// keys, is Damaged, and a damaged record trusts nothing: it never falls back
// to the Info.plist's keys, which may be the ones that were retired. Nothing
// here throws.

#include <string>
#include <vector>

class ManifestKeysRecord {
public:
    enum class State { Absent, Read, Damaged };

    explicit ManifestKeysRecord(std::string path);
    // The data folder's record.
    static ManifestKeysRecord inFolder(const std::string& dataFolder);

    // The raw 32-byte keys when Read, else none.
    State read(std::vector<std::string>& keys) const;
    // True once the file holds `keys` (raw, 1 to 16).
    bool write(const std::vector<std::string>& keys) const;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
