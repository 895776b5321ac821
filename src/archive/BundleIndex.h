#pragma once

// The index of a native package (a ZIP): for each entry its path, kind, size,
// mode, link text, SHA-256 and CRC-32 of its uncompressed bytes, and where its
// bytes lie in the package (local header, compressed data, method), so that a
// single entry can be fetched by a byte range. It travels as a JSON document
// with a format number and the package's own size and SHA-256.
// Failures: build, parse and readFile return false and say why in `error`;
// the index is then empty. A document comes from the network, so parse takes
// nothing it does not know: every member typed, in range and present once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BundleIndex {
public:
    enum class Kind { File, Directory, Link };

    struct Entry {
        std::string path; // relative, '/'-separated, no "." or ".." and no trailing '/'
        Kind kind = Kind::File;
        std::uint64_t size = 0;
        std::uint32_t mode = 0; // permission bits (up to 07777) as the package stores them
        std::string link;       // a link's text, which is also its data
        std::string sha256;
        std::uint32_t crc32 = 0;
        std::uint64_t offset = 0;     // of the local header
        std::uint64_t dataOffset = 0; // of the compressed data, past the local header's name and extra field
        std::uint64_t compressedSize = 0;
        std::uint32_t method = 0; // 0 stored, 8 deflated

        bool operator==(const Entry& other) const;
        bool operator!=(const Entry& other) const { return !(*this == other); }
    };

    static constexpr std::uint64_t kFormat = 1;
    static constexpr std::uint64_t kMaxEntries = 1000000;
    static constexpr std::uint64_t kMaxDocumentSize = 512ull << 20;
    static constexpr std::size_t kMaxPathSize = 4096;

    // Reads every entry of the package, its data included, with the
    // updater's own ZIP reader.
    bool build(const std::string& packagePath, std::string& error);
    bool parse(const std::string& text, std::string& error);
    // At most kMaxDocumentSize bytes.
    bool readFile(const std::string& path, std::string& error);
    // One line of JSON, which parse reads back as it was.
    std::string serialise() const;

    // "" when both are the same, else the first difference, e.g.
    // "Contents/MacOS/launcher: sha256".
    std::string differenceFrom(const BundleIndex& other) const;

    std::uint64_t packageSize() const { return mPackageSize; }
    const std::string& packageSha256() const { return mPackageSha256; }
    const std::vector<Entry>& entries() const { return mEntries; }

    // How a document names `kind`: "file", "directory" or "link".
    static const char* kindName(Kind kind);

    // A path as an index holds it: relative, no empty, "." or ".." component,
    // no backslash or NUL, at most kMaxPathSize bytes.
    static bool isIndexPath(const std::string& path);

private:
    void clear();

    std::uint64_t mPackageSize = 0;
    std::string mPackageSha256;
    std::vector<Entry> mEntries;
};
