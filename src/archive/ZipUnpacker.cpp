#include "archive/ZipUnpacker.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>
#include <vector>

#include <minizip/unzip.h>

#include "archive/ZipDirectory.h"
#include "archive/ZipEntryReader.h"
#include "archive/ZipInflatePool.h"
#include "archive/ZipLinks.h"
#include "archive/ZipReuse.h"
#include "file/File.h"
#include "file/LogFile.h"

namespace {

using Outcome = ZipEntryReader::Outcome;
using FileEntry = ZipEntryReader::FileEntry;

constexpr size_t kNameBufferSize = 512;
// minizip 1.1 never reads a ZIP64 extra field on a 64-bit system, so a size
// that needs one reads as this.
constexpr ZPOS64_T kZip64Marker = 0xFFFFFFFFu;
constexpr uLong kEncryptedFlag = 1;
// A link's text is a path: longer ones are not links the system can make.
constexpr size_t kMaxLinkTextSize = 4096;
// The methods minizip can read: stored and deflated.
constexpr uLong kStored = 0;
constexpr uLong kDeflated = 8;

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
        File(path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
    }
}

bool isLink(const unz_file_info64& info)
{
    return ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// Only whether it is a program comes from the entry's mode: what it says of
// writing and reading is no business of the installation's.
mode_t installedMode(const unz_file_info64& info)
{
    const bool program = ((info.external_fa >> 16) & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return program ? ZipUnpacker::kProgramMode : ZipUnpacker::kFileMode;
}

// minizip reads as many central headers as the end records declare, so an
// archive whose directory holds more would extract in part and look complete.
// A directory that stops reading before the declared count is left to the
// first pass, which stops at that entry as it always has.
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

unsigned threadsFor(unsigned requested)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(requested == 0 ? cores : requested, ZipUnpacker::kMaxThreads);
}

// Which destinations the file entries write to, and which directories exist
// for them: two threads must never write one file, and a file where a
// directory goes fails at a place that depends on the order. Paths are kept
// as hashes, so that a package of many small files costs little here: equal
// paths always collide, so every real conflict is found, and two paths that
// merely share a hash only cost the extraction its threads.
class DestinationKeys {
public:
    void addFile(const std::string& path)
    {
        const std::string key = normal(path);
        mFiles.push_back(hashOf(key));
        addParentsOf(key);
    }
    void addDirectory(const std::string& path)
    {
        const std::string key = normal(path);
        mDirectories.insert(hashOf(key));
        addParentsOf(key);
    }
    // Once every entry is in: a file named twice, or one where a directory goes.
    bool conflict()
    {
        std::sort(mFiles.begin(), mFiles.end());
        if (std::adjacent_find(mFiles.begin(), mFiles.end()) != mFiles.end()) {
            return true;
        }
        return std::any_of(mFiles.begin(), mFiles.end(),
                           [this](std::size_t file) { return mDirectories.count(file) != 0; });
    }

private:
    static std::string normal(const std::string& path)
    {
        std::string key = std::filesystem::path(path).lexically_normal().string();
        while (key.size() > 1 && key.back() == '/') {
            key.pop_back();
        }
        return key;
    }
    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    // Every parent, not only up to one already known: a hash shared by chance
    // must not hide a file that lies where a directory goes.
    void addParentsOf(const std::string& key)
    {
        for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1)) {
            mDirectories.insert(hashOf(std::string_view(key).substr(0, slash)));
        }
    }

    // A list rather than a set: there is one per file, and most packages are files.
    std::vector<std::size_t> mFiles;
    std::unordered_set<std::size_t> mDirectories;
};

// The first pass over the central directory: every check that needs no data,
// the directories, the links, and the list of files to inflate. Lines are kept
// by entry index, to go to the log in order with those of the files.
class FirstPass {
public:
    FirstPass(unzFile archive, const File& targetDirectory)
        : mArchive(archive)
        , mTarget(targetDirectory)
        , mReader(archive)
    {
    }

    // The index of the entry at which the pass stopped, or `count`. `found`,
    // the entries the central directory really holds, bounds what is reserved.
    std::uint64_t run(std::uint64_t count, std::uint64_t found)
    {
        mFiles.reserve(static_cast<size_t>(std::min(count, found)));
        for (std::uint64_t i = 0; i < count; ++i) {
            const Outcome outcome = entry(i);
            if (mLine.tellp() > 0) {
                mLines[i] = mLine.str();
                mLine.str("");
            }
            if (outcome == Outcome::Failed) {
                mFailed = true;
                return i;
            }
            mSkipped += outcome == Outcome::Skipped ? 1 : 0;
            // The next entry cannot be reached: the extraction stops there, without a line.
            if (i + 1 < count && unzGoToNextFile(mArchive) != UNZ_OK) {
                mFailed = true;
                return i + 1;
            }
        }
        return count;
    }

    bool failed() const { return mFailed; }
    std::uint64_t skipped() const { return mSkipped; }
    const std::vector<FileEntry>& files() const { return mFiles; }
    bool conflict() { return mKeys.conflict(); }
    ZipLinks& links() { return mLinks; }
    std::map<std::uint64_t, std::string>& lines() { return mLines; }

private:
    // The current entry: a directory, a file, a link, or a name that is skipped.
    Outcome entry(std::uint64_t index)
    {
        unz_file_info64 info;
        char nameBuffer[kNameBufferSize] = {};
        if (unzGetCurrentFileInfo64(mArchive, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
            mLine << "Could not read file info: " << std::string(nameBuffer, ::strnlen(nameBuffer, kNameBufferSize))
                  << std::endl;
            return Outcome::Failed;
        }
        // minizip leaves the buffer unterminated when the name fills it.
        if (info.size_filename >= kNameBufferSize) {
            mLine << "Skipping entry with a name of " << info.size_filename
                  << " bytes: " << std::string(nameBuffer, kNameBufferSize) << std::endl;
            return Outcome::Skipped;
        }
        // Cut at a NUL inside, the name would alias another path: the archive
        // is not what it claims to be.
        const std::string name(nameBuffer);
        if (name.size() != info.size_filename) {
            mLine << "Entry name holds a NUL byte: " << name << std::endl;
            return Outcome::Failed;
        }
        if (name.empty()) {
            mLine << "Skipping entry with an empty name" << std::endl;
            return Outcome::Skipped;
        }
        if (isUnsafeEntryName(name)) {
            mLine << "Skipping unsafe entry: " << name << std::endl;
            return Outcome::Skipped;
        }
        // minizip would hand out the ciphertext as if it were the data.
        if ((info.flag & kEncryptedFlag) != 0) {
            mLine << "Encrypted entry: " << name << std::endl;
            return Outcome::Failed;
        }
        const bool link = isLink(info);
        if (!link && (name.back() == '/' || name.back() == '\\')) {
            const File directory(mTarget, name);
            directory.mkDirsExactly(ZipUnpacker::kDirectoryMode);
            mKeys.addDirectory(directory.getPath());
            return Outcome::Extracted;
        }
        if (info.uncompressed_size == kZip64Marker || info.compressed_size == kZip64Marker) {
            mLine << "Entry needs ZIP64 sizes, which cannot be read: " << name << std::endl;
            return Outcome::Failed;
        }
        return link ? linkEntry(info, name) : fileEntry(index, info, name);
    }

    Outcome linkEntry(const unz_file_info64& info, const std::string& name)
    {
        const File destination(mTarget, name);
        // The data is read no further than its declared size, which this bounds.
        if (info.uncompressed_size > kMaxLinkTextSize) {
            mLine << "Unsafe link: " << name << " -> (" << info.uncompressed_size << " bytes)" << std::endl;
            return Outcome::Failed;
        }
        std::string text;
        const ZipEntryReader::Sink sink = [&text](const char* data, size_t size) {
            text.append(data, size);
            return true;
        };
        if (!mReader.readCurrent(info.uncompressed_size, destination.getPath(), sink, mLine)) {
            return Outcome::Failed;
        }
        return mLinks.add(name, text, mLine) ? Outcome::Extracted : Outcome::Failed;
    }

    // Known here already, so that no file behind it is inflated in vain.
    Outcome fileEntry(std::uint64_t index, const unz_file_info64& info, const std::string& name)
    {
        const File destination(mTarget, name);
        unz64_file_pos position;
        if ((info.compression_method != kStored && info.compression_method != kDeflated) ||
            unzGetFilePos64(mArchive, &position) != UNZ_OK) {
            mLine << "Could not open file: " << destination.getPath() << std::endl;
            return Outcome::Failed;
        }
        createParentDirectories(destination);
        mKeys.addFile(destination.getPath());
        mFiles.push_back({index, position, info.uncompressed_size, name, static_cast<std::uint32_t>(info.crc),
                          installedMode(info)});
        return Outcome::Extracted;
    }

    unzFile mArchive;
    const File& mTarget;
    ZipEntryReader mReader;
    ZipLinks mLinks;
    DestinationKeys mKeys;
    std::vector<FileEntry> mFiles;
    std::map<std::uint64_t, std::string> mLines;
    std::ostringstream mLine;
    std::uint64_t mSkipped = 0;
    bool mFailed = false;
};

// Every line up to and including the stopping entry's, in entry order.
void writeLines(const std::map<std::uint64_t, std::string>& lines, std::uint64_t last, LogFile& log)
{
    std::string text;
    for (const auto& [index, line] : lines) {
        if (index > last) {
            break;
        }
        text += line;
    }
    if (!text.empty()) {
        log << text;
    }
}

} // namespace

bool ZipUnpacker::unpackFile(const File& archive, const File& targetDirectory, const Options& options, LogFile& log)
{
    log << "Unpack " << archive.getPath() << std::endl;
    targetDirectory.mkDirsExactly(kDirectoryMode);

    ZipDirectory directory;
    const bool directoryRead = directory.read(archive.getNativePath());
    ZipArchiveHandle zip(unzOpen64(archive.getNativePath().c_str()));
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

    FirstPass pass(zip.get(), targetDirectory);
    const std::uint64_t stop = pass.run(globalInfo.number_entry, directory.foundEntries());
    // The files before the stop are extracted as they would have been one by one.
    const std::vector<FileEntry>& files = pass.files();
    const std::unique_ptr<ZipReuse> reuse =
        options.reuseFrom.empty() ? nullptr : std::make_unique<ZipReuse>(options.reuseFrom);
    ZipInflatePool pool(archive.getNativePath(), targetDirectory, files, reuse.get());
    const std::uint64_t inflateFailure = pool.run(zip.get(), pass.conflict() ? 1 : threadsFor(options.threads));
    zip.reset();
    for (const auto& [at, line] : pool.logs()) {
        pass.lines()[files[at].index] = line;
    }
    const std::uint64_t firstFailure = std::min(inflateFailure, pass.failed() ? stop : ZipInflatePool::kNoFailure);
    writeLines(pass.lines(), firstFailure, log);
    if (firstFailure != ZipInflatePool::kNoFailure) {
        return false;
    }
    // Whatever was left out, the extraction is not the archive.
    if (pass.skipped() > 0) {
        log << "Unpack incomplete, entries skipped: " << pass.skipped() << std::endl;
        return false;
    }
    if (!pass.links().createAll(targetDirectory, log)) {
        return false;
    }
    if (reuse) {
        log << "Unchanged files reused: " << pool.reused() << ", extracted: " << pool.extracted() << std::endl;
    }
    log << "Unpack successful" << std::endl;
    return true;
}
