// larkspire-pack zip DIR OUT: a deflated ZIP of DIR's contents in which every
// directory entry comes before the entries inside it, and each entry keeps its
// Unix mode in the external attributes (unzip restores it; the updater's own
// unpacker does not, it marks the runtime's programs executable itself). A
// relative link to a file inside DIR is stored as a link entry (a runtime's
// lib/jli/libjli.dylib, a link to ../server/libjvm.so, is then not a second
// copy of the JVM); any other link to a file is stored as a copy of the file.
// A libjli.dylib that is a plain copy of the libjvm.so beside it (a runtime
// laid out before the link) is stored as that link too.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include <minizip/zip.h>

#include "PackCommand.h"
#include "file/CFile.h"
#include "PendingFile.h"
#include "ReleaseInputs.h"
#include "StepProgress.h"

namespace {

constexpr size_t kCopyBufferSize = 1 << 16;
constexpr unsigned long kMadeByUnix = 3u << 8;
constexpr unsigned long kZipSpecVersion = 20;
constexpr unsigned long kDosDirectoryAttribute = 0x10;
constexpr unsigned long long kZip64FromSize = 0xF0000000ull;

struct Entry {
    std::string source;
    std::string name; // relative, '/'-separated; directories end in '/'
    struct stat info;
    std::string linkText; // a link entry's target, as the link holds it
};

// The link text of `source`, when it is a relative link that, read from the
// entry `name`, stays inside the archive's root: such a link is stored as a
// link entry (the updater recreates it). "" for any other link, whose file is
// stored as a copy.
std::string storableLinkText(const std::string& source, const std::string& name)
{
    char text[4096];
    const ssize_t length = ::readlink(source.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text || text[0] == '/') {
        return std::string();
    }
    const std::string target(text, static_cast<size_t>(length));
    // The depth below the root of the directory holding the link, then each
    // component of the text.
    long depth = static_cast<long>(std::count(name.begin(), name.end(), '/'));
    size_t start = 0;
    while (start <= target.size()) {
        const size_t end = std::min(target.find('/', start), target.size());
        const std::string component = target.substr(start, end - start);
        depth += component == ".." ? -1 : component.empty() || component == "." ? 0 : 1;
        if (depth < 0) {
            return std::string();
        }
        start = end + 1;
    }
    return target;
}

// A runtime's lib/jli/libjli.dylib, the library the launcher opens, as a
// plain copy of lib/server/libjvm.so: stored as the link the runtime's own
// layout has, which is one copy of the JVM less to download and inflate.
bool isCopyOfTheJvm(const Entry& entry)
{
    const std::string suffix = "lib/jli/libjli.dylib";
    return entry.name.size() >= suffix.size() &&
           entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           (entry.name.size() == suffix.size() || entry.name[entry.name.size() - suffix.size() - 1] == '/') &&
           ReleaseInputs::isCopyOfTheJvm(entry.source);
}

// On failure paths only: the archive is discarded, so zipClose's result does not matter.
struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

int fail(const std::string& message)
{
    std::cerr << "larkspire-pack zip: " << message << "\n";
    return 1;
}

std::vector<std::string> sortedChildren(const std::string& directory, std::string& error)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator item(directory, ec), end; !ec && item != end; item.increment(ec)) {
        names.push_back(item->path().filename().string());
    }
    if (ec) {
        error = "cannot read " + directory + ": " + ec.message();
        names.clear();
        return names;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Links are stored as what they point to, as zip does by default; links to
// directories are refused because following them can loop.
bool collect(const std::string& directory, const std::string& prefix, std::vector<Entry>& entries, std::string& error)
{
    const std::vector<std::string> children = sortedChildren(directory, error);
    if (!error.empty()) {
        return false;
    }
    for (const std::string& child : children) {
        Entry entry;
        entry.source = directory + "/" + child;
        struct stat linkInfo;
        if (::lstat(entry.source.c_str(), &linkInfo) != 0 || ::stat(entry.source.c_str(), &entry.info) != 0) {
            error = "cannot read " + entry.source + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(entry.info.st_mode)) {
            if (S_ISLNK(linkInfo.st_mode)) {
                error = entry.source + " is a link to a directory, which is not supported";
                return false;
            }
            entry.name = prefix + child + "/";
            entries.push_back(entry);
            if (!collect(entry.source, entry.name, entries, error)) {
                return false;
            }
        } else if (S_ISREG(entry.info.st_mode)) {
            entry.name = prefix + child;
            if (S_ISLNK(linkInfo.st_mode)) {
                entry.linkText = storableLinkText(entry.source, entry.name);
                if (!entry.linkText.empty()) {
                    entry.info = linkInfo;
                }
            } else if (isCopyOfTheJvm(entry)) {
                entry.linkText = ReleaseInputs::jvmLinkText();
                entry.info.st_mode = S_IFLNK | 0777;
                entry.info.st_size = static_cast<off_t>(entry.linkText.size());
            }
            entries.push_back(entry);
        } else {
            error = entry.source + " is neither a file nor a directory";
            return false;
        }
    }
    return true;
}

zip_fileinfo fileInfoFor(const Entry& entry)
{
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    std::tm local;
    const time_t modified = entry.info.st_mtime;
    if (::localtime_r(&modified, &local) != nullptr) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    info.external_fa = (static_cast<uLong>(entry.info.st_mode) & 0xFFFFu) << 16;
    if (S_ISDIR(entry.info.st_mode)) {
        info.external_fa |= kDosDirectoryAttribute;
    }
    return info;
}

bool copyContent(void* zip, const Entry& entry, std::vector<char>& buffer, std::string& error)
{
    const CFile file = openCFile(entry.source, "rb");
    if (!file) {
        error = "cannot open " + entry.source + ": " + std::strerror(errno);
        return false;
    }
    size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(count)) != ZIP_OK) {
            error = "cannot write the archive";
            return false;
        }
    }
    if (std::ferror(file.get())) {
        error = "cannot read " + entry.source;
        return false;
    }
    return true;
}

bool addEntry(void* zip, const Entry& entry, std::vector<char>& buffer, std::string& error)
{
    // Directories and links are stored; a link's data is its text.
    const bool directory = S_ISDIR(entry.info.st_mode);
    const bool link = S_ISLNK(entry.info.st_mode);
    const zip_fileinfo info = fileInfoFor(entry);
    // The ZIP64 local field must be reserved before the data is known:
    // incompressible data grows when deflated, so the margin leaves room.
    const int zip64 = !directory && !link && static_cast<unsigned long long>(entry.info.st_size) >= kZip64FromSize;
    const bool stored = directory || link;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix | kZipSpecVersion, 0,
                                zip64) != ZIP_OK) {
        error = "cannot add " + entry.name + " to the archive";
        return false;
    }
    if (link) {
        if (zipWriteInFileInZip(zip, entry.linkText.data(), static_cast<unsigned>(entry.linkText.size())) != ZIP_OK) {
            error = "cannot write the archive";
            return false;
        }
    } else if (!directory && !copyContent(zip, entry, buffer, error)) {
        return false;
    }
    if (zipCloseFileInZip(zip) != ZIP_OK) {
        error = "cannot write the archive";
        return false;
    }
    return true;
}

void putLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// minizip 1.1 writes the ZIP64 end record only when the central directory
// starts past 4 GiB, and caps the classic record's count at 65,535: readers
// then see 65,535 entries. From that count on, the ZIP64 end record and its
// locator go in front of the classic record, which keeps its capped fields.
bool addZip64EndRecords(const std::string& path, std::uint64_t entries)
{
    constexpr long kEndSize = 22;
    constexpr long kLocatorSize = 20;
    if (entries < 0xFFFF) {
        return true;
    }
    const CFile file = openCFile(path, "r+b");
    unsigned char end[kEndSize];
    unsigned char locator[kLocatorSize];
    if (!file || ::fseeko(file.get(), -kEndSize - kLocatorSize, SEEK_END) != 0 ||
        std::fread(locator, 1, sizeof locator, file.get()) != sizeof locator ||
        std::fread(end, 1, sizeof end, file.get()) != sizeof end || littleEndian(end, 4) != 0x06054b50 ||
        littleEndian(end + 20, 2) != 0) {
        return false;
    }
    if (littleEndian(locator, 4) == 0x07064b50) {
        return true; // minizip wrote them itself
    }
    const std::uint64_t directorySize = littleEndian(end + 12, 4);
    const std::uint64_t directoryOffset = littleEndian(end + 16, 4);
    const off_t recordPosition = ::ftello(file.get()) - kEndSize;
    std::string records;
    putLittleEndian(records, 0x06064b50, 4);
    putLittleEndian(records, 44, 8); // the record's size after this field
    putLittleEndian(records, kMadeByUnix | 45, 2);
    putLittleEndian(records, 45, 2); // ZIP64 needs version 4.5
    putLittleEndian(records, 0, 4);
    putLittleEndian(records, 0, 4);
    putLittleEndian(records, entries, 8);
    putLittleEndian(records, entries, 8);
    putLittleEndian(records, directorySize, 8);
    putLittleEndian(records, directoryOffset, 8);
    putLittleEndian(records, 0x07064b50, 4);
    putLittleEndian(records, 0, 4);
    putLittleEndian(records, static_cast<std::uint64_t>(recordPosition), 8);
    putLittleEndian(records, 1, 4);
    records.append(reinterpret_cast<const char*>(end), sizeof end);
    return ::fseeko(file.get(), recordPosition, SEEK_SET) == 0 &&
           std::fwrite(records.data(), 1, records.size(), file.get()) == records.size() &&
           std::fflush(file.get()) == 0;
}

int runZip(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        fail("usage: larkspire-pack zip DIR OUT");
        return kBadCommandLine;
    }
    std::string directory = arguments[0];
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    const std::string& outputPath = arguments[1];
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(directory + " is not a directory");
    }
    // The listing is taken before the output exists, so it never lists itself.
    std::vector<Entry> entries;
    std::string error;
    if (!collect(directory, "", entries, error)) {
        return fail(error);
    }

    PendingFile pending(outputPath);
    if (!pending.isReady()) {
        return fail("cannot create " + outputPath + ": " + std::strerror(errno));
    }
    ZipHandle zip(zipOpen64(pending.temporaryPath().c_str(), APPEND_STATUS_CREATE));
    if (!zip) {
        return fail("cannot create " + outputPath);
    }
    std::vector<char> buffer(kCopyBufferSize);
    StepProgress progress("Zipping " + directory);
    for (const Entry& entry : entries) {
        if (!addEntry(zip.get(), entry, buffer, error)) {
            return fail(error);
        }
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK || !addZip64EndRecords(pending.temporaryPath(), entries.size()) ||
        !pending.commit()) {
        return fail("cannot write " + outputPath);
    }
    return 0;
}

const bool registered = registerPackCommand(
    {"zip", "DIR OUT", "write a deflated ZIP of DIR's contents, directory entries before their files", &runZip});

} // namespace
