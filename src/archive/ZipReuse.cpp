#include "archive/ZipReuse.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "archive/FileSeqOutStream.h"
#include "archive/SHA256.h"
#include "file/File.h"
#include "os/FileDescriptor.h"

namespace {

constexpr size_t kReadBufferSize = 1 << 16;
// Files of twice this size or more are summed in parts, at most this many.
constexpr std::uint64_t kPartSize = 8u << 20;
constexpr std::uint64_t kMaxParts = 8;

std::string resolved(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// zlib's crc32 over `size` bytes from `offset`, or false when they cannot be read.
bool checksumPart(int descriptor, std::uint64_t offset, std::uint64_t size, uLong& crc)
{
    std::vector<unsigned char> buffer(kReadBufferSize);
    uLong value = crc32(0L, Z_NULL, 0);
    std::uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const ssize_t count = ::pread(descriptor, buffer.data(), want, static_cast<off_t>(offset + done));
        if (count <= 0) {
            return false;
        }
        value = crc32(value, buffer.data(), static_cast<uInt>(count));
        done += static_cast<std::uint64_t>(count);
    }
    crc = value;
    return true;
}

// The whole file's CRC-32. A large file (the runtime's lib/modules) would hold
// up the whole reuse on one thread: its parts are summed on threads of their
// own and joined with crc32_combine. A part whose thread cannot be had is
// summed here.
bool checksum(int descriptor, std::uint64_t size, std::uint32_t& crc)
{
    const std::uint64_t parts = std::clamp<std::uint64_t>(size / kPartSize, 1, kMaxParts);
    const std::uint64_t partSize = size / parts;
    // The last part takes the rest of the division.
    const auto lengthOf = [&](std::uint64_t part) { return part + 1 == parts ? size - part * partSize : partSize; };
    std::vector<uLong> values(parts, 0);
    std::vector<char> readWhole(parts, 0);
    const auto sum = [&](std::uint64_t part) {
        readWhole[part] = checksumPart(descriptor, part * partSize, lengthOf(part), values[part]) ? 1 : 0;
    };
    std::vector<std::thread> helpers;
    std::uint64_t inlineFrom = parts;
    for (std::uint64_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(sum, part);
        } catch (const std::system_error&) {
            inlineFrom = part;
            break;
        }
    }
    sum(0);
    for (std::uint64_t part = inlineFrom; part < parts; ++part) {
        sum(part);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
    uLong value = values[0];
    for (std::uint64_t part = 1; part < parts; ++part) {
        value = crc32_combine(value, values[part], static_cast<z_off_t>(lengthOf(part)));
    }
    crc = static_cast<std::uint32_t>(value);
    return std::all_of(readWhole.begin(), readWhole.end(), [](char ok) { return ok != 0; });
}

// The byte copy where no link can be made; written like an extracted entry.
bool copyInto(int descriptor, std::uint64_t size, mode_t mode, const std::string& destination)
{
    FileSeqOutStream out;
    if (!out.openNoFollow(destination, mode)) {
        return false;
    }
    std::vector<char> buffer(kReadBufferSize);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(descriptor, buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (count <= 0 || out.stream()->Write(out.stream(), buffer.data(), static_cast<size_t>(count)) !=
                              static_cast<size_t>(count)) {
            out.close();
            return false;
        }
        done += static_cast<std::uint64_t>(count);
    }
    return out.close();
}

// The file's SHA-256 from its first byte, "" when it cannot be read whole.
std::string sha256Of(int descriptor)
{
    std::vector<char> buffer(kReadBufferSize);
    SHA256 digest;
    off_t offset = 0;
    for (;;) {
        const ssize_t count = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (count < 0) {
            return std::string();
        }
        if (count == 0) {
            return digest.final();
        }
        digest.update(buffer.data(), static_cast<size_t>(count));
        offset += count;
    }
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A destination a link cannot be made at, which a copy may still fill.
bool linkImpossible(int error)
{
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS;
}

} // namespace

ZipReuse::ZipReuse(const std::string& installedDirectory)
    : mDirectory(installedDirectory)
    , mResolvedDirectory(resolved(installedDirectory))
{
}

bool ZipReuse::staysInside(const std::string& installedPath) const
{
    if (mResolvedDirectory.empty()) {
        return false;
    }
    const std::string parent = resolved(parentOf(installedPath));
    return parent == mResolvedDirectory ||
           (parent.size() > mResolvedDirectory.size() &&
            parent.compare(0, mResolvedDirectory.size(), mResolvedDirectory) == 0 &&
            (mResolvedDirectory == "/" || parent[mResolvedDirectory.size()] == '/'));
}

bool ZipReuse::take(const std::string& name, std::uint64_t size, std::uint32_t crc, mode_t mode,
                    const std::string& destination) const
{
    return takeChecked(
        name, size,
        [size, crc](int descriptor) {
            std::uint32_t installedCrc = 0;
            return checksum(descriptor, size, installedCrc) && installedCrc == crc;
        },
        mode, destination);
}

bool ZipReuse::takeBySha256(const std::string& name, std::uint64_t size, const std::string& sha256, mode_t mode,
                            const std::string& destination) const
{
    return takeChecked(
        name, size, [&sha256](int descriptor) { return sha256Of(descriptor) == sha256; }, mode, destination);
}

bool ZipReuse::takeChecked(const std::string& name, std::uint64_t size, const std::function<bool(int)>& matches,
                           mode_t mode, const std::string& destination) const
{
    const std::string installed = File(File(mDirectory), name).getPath();
    // Not blocking: a FIFO at the name must not hold the unpack until a writer comes.
    const FileDescriptor source(::open(installed.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat sourceInfo;
    if (!source.isOpen() || ::fstat(source.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) ||
        static_cast<std::uint64_t>(sourceInfo.st_size) != size || !staysInside(installed)) {
        return false;
    }
    if (!matches(source.get())) {
        return false;
    }
    // Something at the destination (an earlier entry of the same name) goes,
    // unless it is a directory, which the extraction then reports.
    struct stat existing;
    if (::lstat(destination.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode) || ::unlink(destination.c_str()) != 0) {
            return false;
        }
    }
    // A link shares the installed file's mode: only a file that has the
    // entry's already is linked. Changing it would change the installed file,
    // and every other entry linked to it, before anything was swapped.
    const bool sameMode = (sourceInfo.st_mode & 07777) == mode;
    if (!sameMode || ::link(installed.c_str(), destination.c_str()) != 0) {
        if (sameMode && !linkImpossible(errno)) {
            return false;
        }
        if (copyInto(source.get(), size, mode, destination)) {
            return true;
        }
        ::unlink(destination.c_str());
        return false;
    }
    // The name may have been replaced since it was opened: only the file whose
    // bytes were checked counts.
    struct stat linked;
    if (::lstat(destination.c_str(), &linked) == 0 && sameFile(linked, sourceInfo)) {
        return true;
    }
    ::unlink(destination.c_str());
    return false;
}
