#include "main/ClassArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>

#include "archive/SHA256.h"
#include "file/LogFile.h"
#include "os/ReplacingWrite.h"
#include "platform/Facilities.h"
#include "platform/PlatformOSX.h"

namespace fs = std::filesystem;

namespace {

// What the VM checks of a class-path entry, and what tells a file apart.
struct Stamp {
    bool regular = false;
    long long size = -1;
    long long mtimeNs = -1;
    unsigned long long inode = 0;

    bool operator==(const Stamp& other) const
    {
        return regular == other.regular && size == other.size && mtimeNs == other.mtimeNs && inode == other.inode;
    }
};

Stamp stampOf(const std::string& path)
{
    struct stat status {};
    Stamp stamp;
    if (::stat(path.c_str(), &status) != 0) {
        return stamp;
    }
#ifdef __APPLE__
    const struct timespec mtime = status.st_mtimespec;
#else
    const struct timespec mtime = status.st_mtim;
#endif
    stamp.regular = S_ISREG(status.st_mode);
    stamp.size = static_cast<long long>(status.st_size);
    stamp.mtimeNs = static_cast<long long>(mtime.tv_sec) * 1000000000LL + mtime.tv_nsec;
    stamp.inode = static_cast<unsigned long long>(status.st_ino);
    return stamp;
}

std::string sizeAndTime(const Stamp& stamp)
{
    return stamp.regular ? std::to_string(stamp.size) + " " + std::to_string(stamp.mtimeNs) : "- -";
}

// The runtime's files the VM's archive depends on; those a runtime lacks are
// described as absent.
const char* const runtimeFiles[] = {"lib/jli/libjli.dylib", "lib/server/libjvm.dylib", "lib/server/libjvm.so",
                                    "lib/modules", "lib/server/classes.jsa"};

// The VM's dynamic archive ignores jars whose path it must escape in a URL
// (blanks, non-ASCII letters): such a cache folder gets no archive.
bool plainPath(const std::string& path)
{
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '.' || c == '_' || c == '-' || c == '+';
        if (!plain) {
            return false;
        }
    }
    return !path.empty();
}

std::string absolute(const std::string& path)
{
    std::error_code error;
    const fs::path made = fs::absolute(path, error);
    return error ? path : made.lexically_normal().string();
}

// Taken now: the VM's start moves to the start directory, and the archive is
// recorded after that.
std::vector<std::string> absolutes(std::vector<std::string> paths)
{
    for (std::string& path : paths) {
        path = absolute(path);
    }
    return paths;
}

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// "entry SIZE MTIME SHA256 PATH" lines of a description: the digests by "SIZE MTIME PATH".
std::map<std::string, std::string> recordedDigests(const std::string& description)
{
    std::map<std::string, std::string> digests;
    std::istringstream lines(description);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, size, mtime, digest, path;
        if (fields >> kind >> size >> mtime >> digest && kind == "entry" && std::getline(fields, path)) {
            digests[size + " " + mtime + path] = digest;
        }
    }
    return digests;
}

// Room for the archive the VM writes at exit: one it cannot write ends the
// process with an error. The archive of a few thousand classes takes tens of
// megabytes; the bound is generous, for the cost of a start without one is small.
bool roomForArchive(const std::string& folder, long long classPathBytes)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) {
        return false;
    }
    const unsigned long long available = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    return available >= 256ULL * 1024 * 1024 + 8ULL * static_cast<unsigned long long>(classPathBytes);
}

// A link at `target` to `source`, put in place by a rename so that a VM
// reading the old one never finds none; a copy where linking fails.
bool placeLink(const std::string& source, const std::string& target)
{
    const std::string staged = target + ".new";
    ::unlink(staged.c_str());
    if (::link(source.c_str(), staged.c_str()) != 0) {
        std::error_code error;
        if (!fs::copy_file(source, staged, fs::copy_options::overwrite_existing, error)) {
            ::unlink(staged.c_str());
            return false;
        }
    }
    // A rename onto a link of the same file does nothing and leaves the staged name.
    const bool placed = ::rename(staged.c_str(), target.c_str()) == 0;
    ::unlink(staged.c_str());
    return placed;
}

// The VM replaces the temporary file when it writes; a folder where it cannot
// make one would end the process with an error at exit, so it is made here first.
bool canCreate(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

} // namespace

ClassArchive::ClassArchive(std::string archiveFolder, std::string cacheFolder, std::string runtimeHome,
                           std::vector<std::string> classPath, LogFile& log, std::vector<std::string> javaOptions)
    : mArchiveFolder(std::move(archiveFolder))
    , mCacheFolder(std::move(cacheFolder))
    , mRuntimeHome(absolute(runtimeHome))
    , mClassPath(absolutes(std::move(classPath)))
    , mLog(log)
    , mJavaOptions(std::move(javaOptions))
{
}

std::string ClassArchive::archiveFolderOf(const std::string& dataFolderName)
{
    return getOSXAppFolder(dataFolderName);
}

std::string ClassArchive::cacheFolderOf(const std::string& dataFolderName)
{
    const std::string caches = getOSXCacheFolder(dataFolderName);
    return caches.empty() ? caches : caches + "/classpath";
}

bool ClassArchive::linked(size_t index) const
{
    // Only the launcher's own files in the data folder, whose path holds a
    // blank: the game's jars stay where they are, since a game may find its
    // files beside its jar. The VM's archive then leaves out the classes of a
    // jar whose path it must escape, and no more.
    const std::string& path = mClassPath[index];
    const std::string folder = absolute(mArchiveFolder) + "/";
    return !plainPath(path) && path.compare(0, folder.size(), folder) == 0;
}

std::string ClassArchive::linkPath(size_t index) const
{
    return mCacheFolder + "/" + std::to_string(index) + ".jar";
}

std::string ClassArchive::describe(const std::string& recorded) const
{
    const std::string& home = mRuntimeHome;
    const std::string release = SHA256::fromFile(home + "/release");
    if (release.empty()) {
        return "";
    }
    std::string description = "runtime " + release + " " + home + "\n";
    for (const char* file : runtimeFiles) {
        description += "file " + sizeAndTime(stampOf(home + "/" + file)) + " " + file + "\n";
    }
    for (const std::string& option : mJavaOptions) {
        // One line each; an option holding a line end ends its line early, and so differs still.
        description += "option " + option.substr(0, option.find('\n')) + " " + std::to_string(option.size()) + "\n";
    }
    const std::map<std::string, std::string> digests = recordedDigests(recorded);
    for (size_t i = 0; i < mClassPath.size(); ++i) {
        const std::string& path = mClassPath[i];
        const Stamp stamp = stampOf(path);
        if (!stamp.regular) {
            return "";
        }
        const auto known = digests.find(sizeAndTime(stamp) + " " + path);
        const std::string digest = known != digests.end() ? known->second : SHA256::fromFile(path);
        if (digest.empty()) {
            return "";
        }
        description += "entry " + sizeAndTime(stamp) + " " + digest + " " + path + "\n";
        if (linked(i)) {
            const Stamp link = stampOf(linkPath(i));
            description += "link " + sizeAndTime(link) + " " + std::to_string(link.inode) + " " + linkPath(i) + "\n";
        }
    }
    return description;
}

bool ClassArchive::recordMatches(const std::string& record, const std::string& description) const
{
    if (record.compare(0, description.size(), description) != 0) {
        return false;
    }
    std::istringstream rest(record.substr(description.size()));
    std::string kind, size, mtime, digest, more;
    const bool oneLine = rest >> kind >> size >> mtime >> digest && kind == "archive" && digest.size() == 64 &&
                         !(rest >> more) && record.back() == '\n';
    return oneLine && sizeAndTime(stampOf(archivePath())) == size + " " + mtime;
}

void ClassArchive::removeArchive() const
{
    // The record first: without it nothing else is ever offered.
    ::unlink(recordPath().c_str());
    ::unlink(archivePath().c_str());
    ::unlink(temporaryPath().c_str());
}

bool ClassArchive::refreshLinks() const
{
    std::error_code error;
    fs::create_directories(mCacheFolder, error);
    if (error) {
        return false;
    }
    for (size_t i = 0; i < mClassPath.size(); ++i) {
        if (linked(i) && !placeLink(mClassPath[i], linkPath(i))) {
            return false;
        }
    }
    return true;
}

ClassArchive::Mode ClassArchive::none(const std::string& reason)
{
    mLog << "No class archive: " << reason << std::endl;
    mMode = Mode::None;
    return mMode;
}

ClassArchive::Mode ClassArchive::prepare()
{
    if (mArchiveFolder.empty() || mCacheFolder.empty() || mClassPath.empty()) {
        return none("no folder for it");
    }
    if (!plainPath(mCacheFolder)) {
        return none("the VM cannot take the class path from " + mCacheFolder);
    }
    // A VM that maps a damaged archive dies of SIGBUS instead of falling
    // back, wherever its classes are first touched; so a start that mapped
    // it and never ended as a VM ends (killed, or crashed) costs the archive:
    // it is never offered again, and a later start writes a new one.
    std::error_code missing;
    if (fs::exists(fs::symlink_status(mappedPath(), missing))) {
        ::unlink(mappedPath().c_str());
        removeArchive();
        return none("the last start that mapped it did not end as a VM ends");
    }
    const std::string recorded = contentsOf(recordPath());
    const std::string description = describe(recorded);
    if (description.empty()) {
        return none("the runtime or the class path cannot be read");
    }
    // The VM cannot be created when it is to write an archive but cannot load
    // the runtime's own (missing, or refused for the options it was given),
    // and that ends the process: a start whose VM never ran after it was
    // given the options stops this class path and runtime from being tried again.
    const std::string trial = contentsOf(trialPath());
    if (!trial.empty()) {
        ::unlink(trialPath().c_str());
        ReplacingWrite::replaceWith(refusedPath(), trial);
        removeArchive();
        return none("the last start that was to write one ended before its VM ran");
    }
    if (contentsOf(refusedPath()) == description) {
        return none("its VM did not start with one for this runtime and class path");
    }
    if (!stampOf(mRuntimeHome + "/lib/server/classes.jsa").regular) {
        return none("the runtime has no class archive of its own to build on");
    }
    if (!recorded.empty() && recordMatches(recorded, description)) {
        if (!ReplacingWrite::replaceWith(mappedPath(), "mapped\n")) {
            return none("it cannot be marked as mapped at " + mappedPath());
        }
        mLog << "Class archive offered: " << archivePath() << std::endl;
        mMode = Mode::Offered;
        return mMode;
    }
    removeArchive();
    long long classPathBytes = 0;
    for (const std::string& entry : mClassPath) {
        classPathBytes += stampOf(entry).size;
    }
    if (!roomForArchive(mArchiveFolder, classPathBytes)) {
        return none("too little room in " + mArchiveFolder);
    }
    if (!refreshLinks()) {
        return none("the class path cannot be linked into " + mCacheFolder);
    }
    mDescription = describe(description);
    if (mDescription.empty() || !canCreate(temporaryPath()) ||
        !ReplacingWrite::replaceWith(trialPath(), mDescription)) {
        ::unlink(temporaryPath().c_str());
        return none("it cannot be written to " + temporaryPath());
    }
    ::unlink(refusedPath().c_str());
    mLog << "Class archive written by this start: " << temporaryPath() << std::endl;
    mMode = Mode::Writing;
    return mMode;
}

void ClassArchive::vmCreated() const
{
    if (mMode == Mode::Writing) {
        ::unlink(trialPath().c_str());
    }
}

void ClassArchive::vmEnded() const
{
    if (mMode == Mode::Offered) {
        ::unlink(mappedPath().c_str());
    } else {
        recordWritten();
    }
}

std::vector<std::string> ClassArchive::classPathEntries() const
{
    std::vector<std::string> entries;
    for (size_t i = 0; i < mClassPath.size(); ++i) {
        entries.push_back(mMode != Mode::None && linked(i) ? linkPath(i) : mClassPath[i]);
    }
    return entries;
}

std::string ClassArchive::classPath() const
{
    std::string joined;
    for (const std::string& entry : classPathEntries()) {
        joined += (joined.empty() ? "" : ":") + entry;
    }
    return joined;
}

std::vector<std::string> ClassArchive::vmOptions() const
{
    if (mMode == Mode::None) {
        return {};
    }
    // An archive the VM cannot use is left aside quietly, never shown to the player.
    const std::string archive = mMode == Mode::Offered ? "-XX:SharedArchiveFile=" + archivePath()
                                                       : "-XX:ArchiveClassesAtExit=" + temporaryPath();
    return {archive, "-Xshare:auto", "-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
}

bool ClassArchive::recordWritten() const
{
    // The VM's exit and the host after it may both ask.
    if (mMode != Mode::Writing || mLooked.exchange(true)) {
        return false;
    }
    const std::string temporary = temporaryPath();
    const Stamp written = stampOf(temporary);
    std::string reason;
    if (!written.regular || written.size <= 0) {
        reason = "the VM wrote none";
    } else if (Facilities::openInThisProcess(temporary)) {
        reason = "the VM has not closed it";
    } else if (describe(mDescription) != mDescription) {
        reason = "the runtime or the class path changed meanwhile";
    }
    const std::string digest = reason.empty() ? SHA256::fromFile(temporary) : "";
    if (reason.empty() && (digest.empty() || !(stampOf(temporary) == written))) {
        reason = "it changed while it was read";
    }
    if (reason.empty() && (::rename(temporary.c_str(), archivePath().c_str()) != 0 ||
                           !ReplacingWrite::replaceWith(recordPath(), mDescription + "archive " +
                                                                          sizeAndTime(written) + " " + digest + "\n"))) {
        reason = "it cannot be put in place";
    }
    if (!reason.empty()) {
        mLog << "Class archive not kept: " << reason << std::endl;
        removeArchive();
        return false;
    }
    mLog << "Class archive kept: " << archivePath() << " (" << written.size << " bytes)" << std::endl;
    return true;
}
