#include "archive/PackageStreamExtractor.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unistd.h>

#include "archive/ZipUnpacker.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "os/FileDescriptor.h"

namespace fs = std::filesystem;

namespace {

using Entry = BundleIndex::Entry;

unsigned threadCount(unsigned wanted)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(wanted == 0 ? cores : wanted, ZipUnpacker::kMaxThreads);
}

bool readAll(int fd, std::uint64_t offset, std::size_t length, char* into)
{
    for (std::size_t done = 0; done < length;) {
        const ssize_t count = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// What a staged entry is, as the index names kinds; links are not followed.
const char* kindOf(const fs::file_status& status)
{
    if (fs::is_symlink(status)) {
        return "link";
    }
    if (fs::is_directory(status)) {
        return "directory";
    }
    return fs::is_regular_file(status) ? "file" : "other";
}

} // namespace

PackageStreamExtractor::PackageStreamExtractor(const std::string& packagePath, const BundleIndex& index,
                                               const std::string& stagingDirectory, unsigned threads)
    : mPackagePath(packagePath)
    , mIndex(index)
    , mStagingDirectory(stagingDirectory)
    , mExtractor(stagingDirectory)
{
    // The directories first, on this thread: the workers then only write
    // files, and the steps an extraction takes are the same every time.
    for (const Entry& entry : mIndex.entries()) {
        std::string ignored; // finish makes them again, and says why one cannot be
        if (entry.kind == BundleIndex::Kind::Directory) {
            mExtractor.makeDirectory(entry, ignored);
        } else if (entry.kind == BundleIndex::Kind::File) {
            mFiles.push_back(&entry);
            const std::size_t slash = entry.path.rfind('/');
            if (slash != std::string::npos && BundleIndex::isIndexPath(entry.path)) {
                File(File(mStagingDirectory), entry.path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
            }
        }
    }
    std::stable_sort(mFiles.begin(), mFiles.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
    mDone.assign(mFiles.size(), 0);
    const unsigned count = std::min<std::size_t>(threadCount(threads), std::max<std::size_t>(mFiles.size(), 1));
    for (unsigned i = 0; i < count; ++i) {
        try {
            mWorkers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // no more threads to be had: finish extracts what they leave
        }
    }
}

PackageStreamExtractor::~PackageStreamExtractor()
{
    stop();
    joinWorkers();
}

void PackageStreamExtractor::written(std::uint64_t bytes)
{
    bool due = false;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // A transfer that starts over rewrites from there: only what lies before counts.
        mWritten = bytes;
        // Only the byte a reader waits for wakes it.
        due = !mAwaited.empty() && *mAwaited.begin() <= bytes;
    }
    if (due) {
        mWake.notify_all();
    }
}

void PackageStreamExtractor::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopped = true;
    }
    mWake.notify_all();
}

void PackageStreamExtractor::joinWorkers()
{
    for (std::thread& worker : mWorkers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    mWorkers.clear();
}

void PackageStreamExtractor::work()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        if (mStopped || mNext >= mFiles.size()) {
            return;
        }
        const std::size_t at = mNext++;
        lock.unlock();
        std::string ignored;
        // A failure here is no verdict: finish tries the entry again from the whole file.
        const bool done = extract(*mFiles[at], ignored);
        lock.lock();
        mDone[at] = done ? 1 : 0;
    }
}

bool PackageStreamExtractor::await(std::uint64_t end)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mWritten < end && !mStopped) {
        const auto need = mAwaited.insert(end);
        mWake.wait(lock, [this, end] { return mStopped || mWritten >= end; });
        mAwaited.erase(need);
    }
    return !mStopped;
}

// The entry is inflated as its bytes come: each piece is read once the
// download has written it.
bool PackageStreamExtractor::extract(const Entry& entry, std::string& error)
{
    FileDescriptor file;
    const PackageEntryExtractor::RangeReader read = [this, &entry, &file](std::uint64_t at, std::size_t length,
                                                                         char* into) {
        const std::uint64_t offset = entry.offset + at;
        if (!await(offset + length)) {
            return false;
        }
        // Opened once bytes are there: by then the download has made the file.
        if (!file.isOpen()) {
            file = FileDescriptor::openNoFollow(mPackagePath, O_RDONLY);
        }
        return file.isOpen() && readAll(file.get(), offset, length, into);
    };
    return mExtractor.extractFile(entry, read, error);
}

bool PackageStreamExtractor::finish(LogFile& log, std::string& error)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mStopped) {
            error = "the extraction was stopped";
            return false;
        }
        // Every byte is in: the workers take what is left, then end.
        mWritten = UINT64_MAX;
        mExtractedEarly = static_cast<std::uint64_t>(std::count(mDone.begin(), mDone.end(), 1));
    }
    mWake.notify_all();
    joinWorkers();
    for (std::size_t i = 0; i < mFiles.size(); ++i) {
        if (!mDone[i] && !extract(*mFiles[i], error)) {
            return false;
        }
    }
    for (const Entry& entry : mIndex.entries()) {
        const bool made = entry.kind == BundleIndex::Kind::Directory ? mExtractor.makeDirectory(entry, error)
                          : entry.kind == BundleIndex::Kind::Link    ? mExtractor.addLink(entry, error)
                                                                     : true;
        if (!made) {
            return false;
        }
    }
    if (!mExtractor.createLinks(log)) {
        error = "the links could not be made";
        return false;
    }
    return stagedTreeIsTheIndex(error);
}

// Every entry of the index and nothing else: a directory no entry lists is
// allowed only where an entry lies below it.
bool PackageStreamExtractor::stagedTreeIsTheIndex(std::string& error) const
{
    std::map<std::string, const Entry*> wanted;
    std::set<std::string> parents;
    for (const Entry& entry : mIndex.entries()) {
        wanted[entry.path] = &entry;
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            parents.insert(entry.path.substr(0, slash));
        }
    }
    std::size_t seen = 0;
    std::error_code ec;
    const fs::path top(mStagingDirectory);
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().lexically_relative(top).generic_string();
        const fs::file_status status = it->symlink_status(ec);
        const auto found = wanted.find(path);
        if (found == wanted.end()) {
            if (fs::is_directory(status) && !fs::is_symlink(status) && parents.count(path) > 0) {
                continue;
            }
            error = path + ": staged, but the index does not list it";
            return false;
        }
        const Entry& entry = *found->second;
        if (std::string(kindOf(status)) != BundleIndex::kindName(entry.kind) ||
            (entry.kind == BundleIndex::Kind::File && it->file_size(ec) != entry.size) ||
            (entry.kind == BundleIndex::Kind::Link && fs::read_symlink(it->path(), ec).string() != entry.link)) {
            error = path + ": staged otherwise than the index lists it";
            return false;
        }
        ++seen;
    }
    if (ec) {
        error = "the staging directory cannot be read: " + ec.message();
        return false;
    }
    if (seen != wanted.size()) {
        error = "the staging directory lacks " + std::to_string(wanted.size() - seen) + " of the index's entries";
        return false;
    }
    return true;
}
