#include "archive/PackageEntryExtractor.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "archive/FileSeqOutStream.h"
#include "archive/PieceWorker.h"
#include "archive/SHA256.h"
#include "archive/ZipUnpacker.h"

namespace {

using Entry = BundleIndex::Entry;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kDescriptorFlag = 8;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64ExtraId = 1;
constexpr std::uint32_t kStored = 0;
constexpr std::uint32_t kDeflated = 8;
constexpr std::size_t kOutputBufferSize = 64 * 1024;
constexpr std::size_t kInputBufferSize = 64 * 1024;
// Entries from this size on are summed and written beside their inflation.
constexpr std::uint64_t kBackgroundSumSize = 4 * 1024 * 1024;
// No index path holds a backslash, so this name beside an entry's place is
// never another entry's.
constexpr const char* kPartialSuffix = "\\partial";

std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}

std::uint64_t u64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// The sizes a local header gives, its ZIP64 extra field applied (which in a
// local header holds both sizes, uncompressed first).
struct LocalSizes {
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
};

bool zip64Sizes(const unsigned char* extra, std::size_t length, LocalSizes& sizes)
{
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint16_t id = u16(extra + at);
        const std::size_t fieldSize = u16(extra + at + 2);
        if (at + 4 + fieldSize > length) {
            return false;
        }
        if (id == kZip64ExtraId) {
            if (fieldSize < 16) {
                return false;
            }
            sizes.size = u64(extra + at + 4);
            sizes.compressed = u64(extra + at + 12);
            return true;
        }
        at += 4 + fieldSize;
    }
    return false;
}

// "" when the local header at `bytes` agrees with the entry, else why not.
std::string headerDisagreement(const Entry& entry, const unsigned char* bytes, std::size_t size)
{
    const std::uint64_t headerLength = entry.dataOffset - entry.offset;
    if (size < kLocalHeaderSize || u32(bytes) != kLocalSignature) {
        return "no local header";
    }
    const std::size_t nameLength = u16(bytes + 26);
    const std::size_t extraLength = u16(bytes + 28);
    if (kLocalHeaderSize + nameLength + extraLength != headerLength) {
        return "the local header's length differs from the index's";
    }
    if (std::string(reinterpret_cast<const char*>(bytes) + kLocalHeaderSize, nameLength) != entry.path) {
        return "the local header names another entry";
    }
    const std::uint16_t flags = u16(bytes + 6);
    if ((flags & kEncryptedFlag) != 0) {
        return "the entry is encrypted";
    }
    if (u16(bytes + 8) != entry.method) {
        return "the local header gives another method";
    }
    LocalSizes sizes{u32(bytes + 18), u32(bytes + 22)};
    if ((sizes.compressed == kZip64Marker || sizes.size == kZip64Marker) &&
        !zip64Sizes(bytes + kLocalHeaderSize + nameLength, extraLength, sizes)) {
        return "the local header's ZIP64 sizes do not read";
    }
    const std::uint32_t crc = u32(bytes + 14);
    // With a data descriptor, the header may leave CRC and sizes 0.
    const bool descriptor = (flags & kDescriptorFlag) != 0;
    const auto agrees = [descriptor](std::uint64_t value, std::uint64_t expected) {
        return value == expected || (descriptor && value == 0);
    };
    if (!agrees(crc, entry.crc32) || !agrees(sizes.compressed, entry.compressedSize) ||
        !agrees(sizes.size, entry.size)) {
        return "the local header's sizes or CRC-32 differ from the index's";
    }
    return "";
}

// Takes the entry's uncompressed bytes piece by piece; counts, sums and
// writes them. Those of a large entry are summed and written on a thread of
// their own (PieceWorker), so that its inflation, the longest step of an
// install, does not wait for them.
class CheckedOutput {
public:
    CheckedOutput(FileSeqOutStream& out, std::uint64_t expectedSize)
        : mOut(out)
        , mExpectedSize(expectedSize)
    {
        if (expectedSize >= kBackgroundSumSize) {
            mWorker = std::make_unique<PieceWorker>(
                [this](const unsigned char* data, std::size_t length) { return sumAndWrite(data, length); });
        }
    }

    bool take(const unsigned char* data, std::size_t length)
    {
        if (length > mExpectedSize - mWritten) {
            mError = "the data is longer than the index says";
            return false;
        }
        mWritten += length;
        return mWorker ? mWorker->give(data, length) : sumAndWrite(data, length);
    }

    // "" when everything came and agrees with the entry.
    std::string finish(const Entry& entry)
    {
        if (mWorker) {
            mWorker->finish();
        }
        if (!mError.empty() || !mWriteError.empty()) {
            return mError.empty() ? mWriteError : mError;
        }
        if (mWritten != entry.size) {
            return "the data is shorter than the index says";
        }
        if (mCrc != entry.crc32) {
            return "CRC-32 mismatch";
        }
        if (mSha256.final() != entry.sha256) {
            return "SHA-256 mismatch";
        }
        return "";
    }

    // Before the file closes after a failure: the summing thread has done with it.
    void settle()
    {
        if (mWorker) {
            mWorker->finish();
        }
    }

    // After a take that failed.
    const std::string& error()
    {
        if (mWorker) {
            mWorker->finish();
        }
        return mError.empty() ? mWriteError : mError;
    }

private:
    bool sumAndWrite(const unsigned char* data, std::size_t length)
    {
        mCrc = crc32_z(mCrc, data, length);
        mSha256.update(reinterpret_cast<const char*>(data), length);
        if (mOut.stream()->Write(mOut.stream(), data, length) != length) {
            mWriteError = "the file could not be written";
            return false;
        }
        return true;
    }

    FileSeqOutStream& mOut;
    std::uint64_t mExpectedSize;
    std::uint64_t mWritten = 0;
    uLong mCrc = crc32_z(0, nullptr, 0);
    SHA256 mSha256;
    std::string mError;      // the producer's
    std::string mWriteError; // the summing thread's, read once it is done
    // Declared last: it goes first, while what it uses is still there.
    std::unique_ptr<PieceWorker> mWorker;
};

// A thread's own buffers, kept from entry to entry: a package of many small
// entries extracted on several threads would otherwise leave each thread's
// heap holding freed buffers.
std::vector<unsigned char>& scratch(int which, std::size_t size)
{
    thread_local std::vector<unsigned char> buffers[2];
    buffers[which].resize(size);
    return buffers[which];
}

// Ends an inflater that was started; the stream itself is the caller's.
struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Raw deflate, as a ZIP entry holds it, `length` bytes read from `at` of
// the entry's range in pieces; "" when it inflated to its end with no byte
// left over.
std::string inflateInto(const PackageEntryExtractor::RangeReader& read, std::uint64_t at, std::uint64_t length,
                        CheckedOutput& output)
{
    z_stream state{};
    if (inflateInit2(&state, -MAX_WBITS) != Z_OK) {
        return "the inflater could not start";
    }
    const std::unique_ptr<z_stream, InflateEnd> stream(&state);
    std::vector<unsigned char>& buffer = scratch(0, kOutputBufferSize);
    std::vector<unsigned char>& input = scratch(1, kInputBufferSize);
    std::uint64_t left = length;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream->avail_in == 0 && left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            if (!read(at, piece, reinterpret_cast<char*>(input.data()))) {
                return "its bytes cannot be read";
            }
            stream->next_in = input.data();
            stream->avail_in = static_cast<uInt>(piece);
            at += piece;
            left -= piece;
        }
        stream->next_out = buffer.data();
        stream->avail_out = static_cast<uInt>(buffer.size());
        result = inflate(stream.get(), Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            return "the data does not inflate";
        }
        const std::size_t produced = buffer.size() - stream->avail_out;
        if (produced > 0 && !output.take(buffer.data(), produced)) {
            return output.error();
        }
        if (result == Z_OK && produced == 0 && stream->avail_in == 0 && left == 0) {
            return "the data ends before its deflate stream does";
        }
    }
    if (stream->avail_in != 0 || left != 0) {
        return "bytes follow the deflate stream";
    }
    return "";
}

// Stored data, `length` bytes from `at` of the entry's range, in pieces.
std::string copyInto(const PackageEntryExtractor::RangeReader& read, std::uint64_t at, std::uint64_t length,
                     CheckedOutput& output)
{
    std::vector<unsigned char>& input = scratch(1, kInputBufferSize);
    for (std::uint64_t left = length; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
        if (!read(at, piece, reinterpret_cast<char*>(input.data()))) {
            return "its bytes cannot be read";
        }
        if (!output.take(input.data(), piece)) {
            return output.error();
        }
        at += piece;
        left -= piece;
    }
    return "";
}

// Removes the file beside the entry's place unless it was renamed into it.
class PartialFile {
public:
    explicit PartialFile(std::string path)
        : mPath(std::move(path))
    {
    }
    ~PartialFile()
    {
        if (!mKept) {
            ::unlink(mPath.c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& path() const { return mPath; }
    bool renameTo(const std::string& destination)
    {
        mKept = ::rename(mPath.c_str(), destination.c_str()) == 0;
        return mKept;
    }

private:
    std::string mPath;
    bool mKept = false;
};

// Whether every directory from the staging directory down to the entry's
// place is a real directory or still missing: one that is a link would lead
// the write elsewhere.
bool noLinkOnTheWay(const File& staging, const std::string& path)
{
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat info;
        const File directory(staging, path.substr(0, slash));
        if (::lstat(directory.getPath().c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

bool makeParents(const File& staging, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ||
           File(staging, path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
}

} // namespace

PackageEntryExtractor::PackageEntryExtractor(const std::string& stagingDirectory)
    : mStaging(stagingDirectory)
{
    mStaging.mkDirsExactly(ZipUnpacker::kDirectoryMode);
}

mode_t PackageEntryExtractor::installedMode(const Entry& entry)
{
    const bool program = (entry.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return program ? ZipUnpacker::kProgramMode : ZipUnpacker::kFileMode;
}

bool PackageEntryExtractor::extractFile(const Entry& entry, const char* bytes, std::size_t size, std::string& error)
{
    const std::uint64_t headerLength = entry.dataOffset >= entry.offset ? entry.dataOffset - entry.offset : 0;
    if (entry.kind == BundleIndex::Kind::File && (size < headerLength || size - headerLength != entry.compressedSize)) {
        error = entry.path + ": the bytes are not the entry's range";
        return false;
    }
    const RangeReader fromMemory = [bytes, size](std::uint64_t at, std::size_t length, char* into) {
        if (at > size || length > size - at) {
            return false;
        }
        std::copy(bytes + at, bytes + at + length, into);
        return true;
    };
    return extractFile(entry, fromMemory, error);
}

bool PackageEntryExtractor::extractFile(const Entry& entry, const RangeReader& read, std::string& error)
{
    const std::string prefix = entry.path + ": ";
    if (entry.kind != BundleIndex::Kind::File || !BundleIndex::isIndexPath(entry.path) ||
        entry.dataOffset < entry.offset || (entry.method != kStored && entry.method != kDeflated)) {
        error = prefix + "not a file entry that can be extracted";
        return false;
    }
    const std::uint64_t headerLength = entry.dataOffset - entry.offset;
    // A local header's name and extra field are at most 64 KiB each.
    std::vector<unsigned char> header(static_cast<std::size_t>(std::min<std::uint64_t>(headerLength, 1u << 18)));
    if (header.size() != headerLength || !read(0, header.size(), reinterpret_cast<char*>(header.data()))) {
        error = prefix + "the local header cannot be read";
        return false;
    }
    const std::string disagreement = headerDisagreement(entry, header.data(), header.size());
    if (!disagreement.empty()) {
        error = prefix + disagreement;
        return false;
    }
    if (!noLinkOnTheWay(mStaging, entry.path) || !makeParents(mStaging, entry.path) ||
        !noLinkOnTheWay(mStaging, entry.path)) {
        error = prefix + "its directory cannot be made";
        return false;
    }
    const File destination(mStaging, entry.path);
    PartialFile partial(destination.getPath() + kPartialSuffix);
    FileSeqOutStream out;
    if (!out.openNoFollow(partial.path(), installedMode(entry))) {
        error = prefix + "the file cannot be created";
        return false;
    }
    CheckedOutput output(out, entry.size);
    std::string failure =
        entry.method == kStored ? copyInto(read, headerLength, entry.compressedSize, output)
                                : inflateInto(read, headerLength, entry.compressedSize, output);
    if (failure.empty()) {
        failure = output.finish(entry);
    } else {
        output.settle();
    }
    // A full disk must not pass for a complete file.
    if (!out.close() && failure.empty()) {
        failure = "the file could not be written";
    }
    if (failure.empty() && !partial.renameTo(destination.getPath())) {
        failure = "the file cannot be put in its place";
    }
    if (!failure.empty()) {
        error = prefix + failure;
        return false;
    }
    return true;
}

bool PackageEntryExtractor::makeDirectory(const Entry& entry, std::string& error)
{
    if (entry.kind != BundleIndex::Kind::Directory || !BundleIndex::isIndexPath(entry.path) ||
        !noLinkOnTheWay(mStaging, entry.path + "/") ||
        !File(mStaging, entry.path).mkDirsExactly(ZipUnpacker::kDirectoryMode)) {
        error = entry.path + ": the directory cannot be made";
        return false;
    }
    return true;
}

bool PackageEntryExtractor::addLink(const Entry& entry, std::string& error)
{
    std::ostringstream reason;
    if (entry.kind != BundleIndex::Kind::Link || !BundleIndex::isIndexPath(entry.path) ||
        !mLinks.add(entry.path, entry.link, reason)) {
        const std::string text = reason.str();
        error = text.empty() ? entry.path + ": not a link entry" : text.substr(0, text.find('\n'));
        return false;
    }
    return true;
}

bool PackageEntryExtractor::createLinks(LogFile& log) const
{
    return mLinks.createAll(mStaging, log);
}
