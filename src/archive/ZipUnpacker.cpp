#include "archive/ZipUnpacker.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "file/File.h"
#include "file/LogFile.h"

namespace {

constexpr size_t kNameBufferSize = 512;
constexpr size_t kDataBufferSize = 8192;

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

// Closes the entry opened for reading on every way out of its extraction.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive)
        : mArchive(archive)
    {
    }
    ~OpenEntry() { unzCloseCurrentFile(mArchive); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

private:
    unzFile mArchive;
};

// minizip 1.1 looks for the end record only after offset 0, so it refuses an
// archive that is nothing but that record: a valid ZIP without entries.
bool isEmptyArchive(const std::string& path)
{
    constexpr size_t kEndRecordSize = 22;
    std::ifstream in(path, std::ios::binary);
    unsigned char record[kEndRecordSize];
    if (!in.read(reinterpret_cast<char*>(record), kEndRecordSize)) {
        return false;
    }
    const auto field = [&record](size_t offset) { return record[offset] | (record[offset + 1] << 8); };
    const size_t commentLength = static_cast<size_t>(field(20));
    in.seekg(0, std::ios::end);
    const bool signature = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
    return signature && field(8) == 0 && field(10) == 0 &&
           static_cast<std::streamoff>(in.tellg()) == static_cast<std::streamoff>(kEndRecordSize + commentLength);
}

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

// False when the extraction must stop; the reason is logged.
bool extractFileEntry(unzFile archive, const File& targetDirectory, const std::string& name,
                      std::vector<char>& buffer, LogFile& log)
{
    File destination(targetDirectory, name);
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        log << "Could not open file: " << destination.getPath() << std::endl;
        return false;
    }
    const OpenEntry entry(archive);

    createParentDirectories(destination);
    destination.openFile(std::ios::out | std::ios::binary | std::ios::trunc);
    if (!destination.isFileOpen()) {
        log << "Could not open destination file: " << destination.getPath() << std::endl;
        return false;
    }
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) {
            break;
        }
        destination.stream().write(buffer.data(), count);
    }
    destination.close();
    // A full disk must not pass for a complete file.
    if (destination.stream().fail()) {
        log << "Could not write destination file: " << destination.getPath() << std::endl;
        return false;
    }
    return true;
}

// The current entry: a directory, a file, or a name that is skipped.
bool extractCurrentEntry(unzFile archive, const File& targetDirectory, std::vector<char>& buffer, LogFile& log)
{
    unz_file_info64 info;
    char nameBuffer[kNameBufferSize] = {};
    if (unzGetCurrentFileInfo64(archive, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
        log << "Could not read file info: " << std::string(nameBuffer, ::strnlen(nameBuffer, kNameBufferSize))
            << std::endl;
        return false;
    }
    // minizip leaves the buffer unterminated when the name fills it.
    if (info.size_filename >= kNameBufferSize) {
        log << "Skipping entry with a name of " << info.size_filename
            << " bytes: " << std::string(nameBuffer, kNameBufferSize) << std::endl;
        return true;
    }
    // Read as the C string it is stored as: a NUL ends the name.
    const std::string name(nameBuffer);
    if (name.empty()) {
        log << "Skipping entry with an empty name" << std::endl;
        return true;
    }
    if (isUnsafeEntryName(name)) {
        log << "Skipping unsafe entry: " << name << std::endl;
        return true;
    }
    if (name.back() == '/') {
        File(targetDirectory, name).mkDirs();
        return true;
    }
    return extractFileEntry(archive, targetDirectory, name, buffer, log);
}

} // namespace

bool ZipUnpacker::unpackFile(const File& archive, const File& targetDirectory, Platform* /*platform*/, LogFile& log)
{
    log << "Unpack " << archive.getPath() << std::endl;
    targetDirectory.mkDirs();

    ArchiveHandle zip(unzOpen(archive.getNativePath().c_str()));
    if (!zip) {
        if (isEmptyArchive(archive.getNativePath())) {
            log << "Unpack successful" << std::endl;
            return true;
        }
        log << archive.getPath() << " not found" << std::endl;
        return false;
    }
    unz_global_info globalInfo;
    if (unzGetGlobalInfo(zip.get(), &globalInfo) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }

    std::vector<char> buffer(kDataBufferSize);
    for (uLong i = 0; i < globalInfo.number_entry; ++i) {
        if (!extractCurrentEntry(zip.get(), targetDirectory, buffer, log)) {
            return false;
        }
        if (i + 1 < globalInfo.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) {
            return false;
        }
    }
    zip.reset();
    log << "Unpack successful" << std::endl;
    return true;
}
