// larkspire-pack zip DIR OUT: a deflated ZIP of DIR's contents in which every
// directory entry comes before the entries inside it, and each entry keeps its
// Unix mode in the external attributes (unzip restores it; the updater's own
// unpacker does not, it marks the runtime's programs executable itself).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <minizip/zip.h>

#include "PackCommand.h"
#include "PendingFile.h"
#include "StepProgress.h"

namespace {

constexpr size_t kCopyBufferSize = 1 << 16;
constexpr unsigned long kMadeByUnix = 3u << 8;
constexpr unsigned long kZipSpecVersion = 20;
constexpr unsigned long kDosDirectoryAttribute = 0x10;

struct Entry {
    std::string source;
    std::string name; // relative, '/'-separated; directories end in '/'
    struct stat info;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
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
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir) {
        error = "cannot read " + directory + ": " + std::strerror(errno);
        return names;
    }
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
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
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(entry.source.c_str(), "rbe"));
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
    const bool directory = S_ISDIR(entry.info.st_mode);
    const zip_fileinfo info = fileInfoFor(entry);
    const int zip64 = !directory && static_cast<unsigned long long>(entry.info.st_size) >= 0xFFFFFFFFull;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                directory ? 0 : Z_DEFLATED, directory ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix | kZipSpecVersion, 0,
                                zip64) != ZIP_OK) {
        error = "cannot add " + entry.name + " to the archive";
        return false;
    }
    if (!directory && !copyContent(zip, entry, buffer, error)) {
        return false;
    }
    if (zipCloseFileInZip(zip) != ZIP_OK) {
        error = "cannot write the archive";
        return false;
    }
    return true;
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
    if (zipClose(zip.release(), nullptr) != ZIP_OK || !pending.commit()) {
        return fail("cannot write " + outputPath);
    }
    return 0;
}

const bool registered = registerPackCommand(
    {"zip", "DIR OUT", "write a deflated ZIP of DIR's contents, directory entries before their files", &runZip});

} // namespace
