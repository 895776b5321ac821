#include "archive/ZipUnpacker.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <minizip/unzip.h>

#include "archive/FileSeqOutStream.h"
#include "archive/ZipDirectory.h"
#include "archive/ZipLinks.h"
#include "file/File.h"
#include "file/LogFile.h"

namespace {

constexpr size_t kNameBufferSize = 512;
constexpr size_t kDataBufferSize = 8192;
// minizip 1.1 never reads a ZIP64 extra field on a 64-bit system, so a size
// that needs one reads as this.
constexpr ZPOS64_T kZip64Marker = 0xFFFFFFFFu;
constexpr uLong kEncryptedFlag = 1;
// A link's text is a path: longer ones are not links the system can make.
constexpr size_t kMaxLinkTextSize = 4096;

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

// Closes the entry opened for reading on every way out of its extraction;
// close() hands over minizip's verdict on the checksum.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive)
        : mArchive(archive)
    {
    }
    ~OpenEntry()
    {
        if (mArchive != nullptr) {
            unzCloseCurrentFile(mArchive);
        }
    }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    int close()
    {
        const int result = unzCloseCurrentFile(mArchive);
        mArchive = nullptr;
        return result;
    }

private:
    unzFile mArchive;
};

enum class Outcome { Extracted, Skipped, Failed };

// Absolute names and ".." components would reach outside the target directory;
// backslashes count as separators because the path join turns them into slashes.
bool isUnsafeEntryName(const std::string& name)
{
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!path.empty() && path[0] == '/') {
        return true;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Archives made without directory entries are valid; their files still need
// the directories above them. Only called for names that stay inside the target.
void createParentDirectories(const File& destination)
{
    const std::string& path = destination.getPath();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        File(path.substr(0, slash)).mkDirs();
    }
}

bool isLink(const unz_file_info64& info)
{
    return ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// Takes each piece of an entry's data; false when it cannot.
using EntrySink = std::function<bool(const char* data, size_t size)>;

// Reads the open entry to its end into `sink`. Complete means: exactly the
// declared size, which minizip's output never passes, and the checksum right.
bool readEntry(unzFile archive, const unz_file_info64& info, const std::string& destination, const EntrySink& sink,
               std::vector<char>& buffer, LogFile& log)
{
    OpenEntry entry(archive);
    ZPOS64_T written = 0;
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) {
            break;
        }
        written += static_cast<ZPOS64_T>(count);
        if (written > info.uncompressed_size) {
            log << "Entry larger than declared: " << destination << std::endl;
            return false;
        }
        if (!sink(buffer.data(), static_cast<size_t>(count))) {
            log << "Could not write destination file: " << destination << std::endl;
            return false;
        }
    }
    if (written != info.uncompressed_size) {
        log << "Entry shorter than declared: " << destination << std::endl;
        return false;
    }
    if (entry.close() != UNZ_OK) {
        log << "Checksum error: " << destination << std::endl;
        return false;
    }
    return true;
}

// The destination is opened without following a link in its last component,
// so that nothing already in the target can send the data elsewhere.
Outcome extractFileEntry(unzFile archive, const unz_file_info64& info, const File& targetDirectory,
                         const std::string& name, std::vector<char>& buffer, LogFile& log)
{
    const File destination(targetDirectory, name);
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        log << "Could not open file: " << destination.getPath() << std::endl;
        return Outcome::Failed;
    }
    createParentDirectories(destination);
    FileSeqOutStream out;
    if (!out.openNoFollow(destination.getNativePath())) {
        unzCloseCurrentFile(archive);
        log << "Could not open destination file: " << destination.getPath() << std::endl;
        return Outcome::Failed;
    }
    const EntrySink sink = [&out](const char* data, size_t size) {
        return out.stream()->Write(out.stream(), data, size) == size;
    };
    if (!readEntry(archive, info, destination.getPath(), sink, buffer, log)) {
        return Outcome::Failed;
    }
    // A full disk must not pass for a complete file.
    if (!out.close()) {
        log << "Could not write destination file: " << destination.getPath() << std::endl;
        return Outcome::Failed;
    }
    return Outcome::Extracted;
}

Outcome extractLinkEntry(unzFile archive, const unz_file_info64& info, const File& targetDirectory,
                         const std::string& name, ZipLinks& links, std::vector<char>& buffer, LogFile& log)
{
    const File destination(targetDirectory, name);
    // The data is read no further than its declared size, which this bounds.
    if (info.uncompressed_size > kMaxLinkTextSize) {
        log << "Unsafe link: " << name << " -> (" << info.uncompressed_size << " bytes)" << std::endl;
        return Outcome::Failed;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        log << "Could not open file: " << destination.getPath() << std::endl;
        return Outcome::Failed;
    }
    std::string text;
    const EntrySink sink = [&text](const char* data, size_t size) {
        text.append(data, size);
        return true;
    };
    if (!readEntry(archive, info, destination.getPath(), sink, buffer, log)) {
        return Outcome::Failed;
    }
    return links.add(name, text, log) ? Outcome::Extracted : Outcome::Failed;
}

// minizip reads as many central headers as the end records declare, so an
// archive whose directory holds more would extract in part and look complete.
// A directory that stops reading before the declared count is left to the
// extraction loop, which stops at that entry as it always has.
bool holdsDeclaredEntries(const ZipDirectory& directory, ZPOS64_T minizipCount, LogFile& log)
{
    const std::uint64_t declared = directory.declaredEntries();
    const std::uint64_t found = directory.foundEntries();
    const bool complete = directory.headersFillDirectory() ? found == declared : found < declared;
    if (complete && declared == minizipCount) {
        return true;
    }
    log << "Unpack error: the archive declares " << declared << " entries and holds " << found << std::endl;
    return false;
}

// The current entry: a directory, a file, a link, or a name that is skipped.
Outcome extractCurrentEntry(unzFile archive, const File& targetDirectory, ZipLinks& links, std::vector<char>& buffer,
                            LogFile& log)
{
    unz_file_info64 info;
    char nameBuffer[kNameBufferSize] = {};
    if (unzGetCurrentFileInfo64(archive, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
        log << "Could not read file info: " << std::string(nameBuffer, ::strnlen(nameBuffer, kNameBufferSize))
            << std::endl;
        return Outcome::Failed;
    }
    // minizip leaves the buffer unterminated when the name fills it.
    if (info.size_filename >= kNameBufferSize) {
        log << "Skipping entry with a name of " << info.size_filename
            << " bytes: " << std::string(nameBuffer, kNameBufferSize) << std::endl;
        return Outcome::Skipped;
    }
    // Read as the C string it is stored as: a NUL ends the name.
    const std::string name(nameBuffer);
    if (name.empty()) {
        log << "Skipping entry with an empty name" << std::endl;
        return Outcome::Skipped;
    }
    if (isUnsafeEntryName(name)) {
        log << "Skipping unsafe entry: " << name << std::endl;
        return Outcome::Skipped;
    }
    // minizip would hand out the ciphertext as if it were the data.
    if ((info.flag & kEncryptedFlag) != 0) {
        log << "Encrypted entry: " << name << std::endl;
        return Outcome::Failed;
    }
    const bool link = isLink(info);
    if (!link && (name.back() == '/' || name.back() == '\\')) {
        File(targetDirectory, name).mkDirs();
        return Outcome::Extracted;
    }
    if (info.uncompressed_size == kZip64Marker || info.compressed_size == kZip64Marker) {
        log << "Entry needs ZIP64 sizes, which cannot be read: " << name << std::endl;
        return Outcome::Failed;
    }
    if (link) {
        return extractLinkEntry(archive, info, targetDirectory, name, links, buffer, log);
    }
    return extractFileEntry(archive, info, targetDirectory, name, buffer, log);
}

} // namespace

bool ZipUnpacker::unpackFile(const File& archive, const File& targetDirectory, Platform* /*platform*/, LogFile& log)
{
    log << "Unpack " << archive.getPath() << std::endl;
    targetDirectory.mkDirs();

    ZipDirectory directory;
    const bool directoryRead = directory.read(archive.getNativePath());
    ArchiveHandle zip(unzOpen64(archive.getNativePath().c_str()));
    if (!zip) {
        if (directoryRead && directory.isEndRecordOnly()) {
            log << "Unpack successful" << std::endl;
            return true;
        }
        log << archive.getPath() << " not found" << std::endl;
        return false;
    }
    unz_global_info64 globalInfo;
    if (unzGetGlobalInfo64(zip.get(), &globalInfo) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }
    if (!directoryRead) {
        log << "Could not read file global info" << std::endl;
        return false;
    }
    if (!holdsDeclaredEntries(directory, globalInfo.number_entry, log)) {
        return false;
    }

    std::vector<char> buffer(kDataBufferSize);
    ZipLinks links;
    ZPOS64_T skipped = 0;
    for (ZPOS64_T i = 0; i < globalInfo.number_entry; ++i) {
        const Outcome outcome = extractCurrentEntry(zip.get(), targetDirectory, links, buffer, log);
        if (outcome == Outcome::Failed) {
            return false;
        }
        skipped += outcome == Outcome::Skipped ? 1 : 0;
        if (i + 1 < globalInfo.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) {
            return false;
        }
    }
    zip.reset();
    // Whatever was left out, the extraction is not the archive.
    if (skipped > 0) {
        log << "Unpack incomplete, entries skipped: " << skipped << std::endl;
        return false;
    }
    if (!links.createAll(targetDirectory, log)) {
        return false;
    }
    log << "Unpack successful" << std::endl;
    return true;
}
