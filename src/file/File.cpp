#include "file/File.h"

#include "archive/SHA1.h"
#include "file/LogFile.h"
#include "file/NamePredicate.h"
#include "os/PosixPaths.h"
#include "os/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

std::string sanitizeFilePath(const std::string& path, bool removeLeadingSlashes)
{
    std::string result = path;
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (!result.empty() && result.back() == '/') {
        result.pop_back();
    }
    if (removeLeadingSlashes) {
        const size_t first = result.find_first_not_of('/');
        result.erase(0, first == std::string::npos ? result.size() : first);
    }
    return result;
}

std::string createPathFromFileAndPath(const File& directory, const std::string& relative)
{
    std::string result = directory.getPath();
    if (!relative.empty()) {
        result += "/" + relative;
    }
    return sanitizeFilePath(result, false);
}

namespace {

// Existence without following a final symbolic link.
bool existsAsLink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A directory itself, not a link to one.
bool isRealDirectory(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Every missing directory of `path`, from the top. With `exact`, each one
// created gets `mode` itself: mkdir's is cut by the umask.
bool makeDirectories(const std::string& path, bool exact, mode_t mode)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return true;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) == 0 && exact) {
            ::fchmodat(AT_FDCWD, prefix.c_str(), mode, 0);
        }
        start = end + 1;
    }
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "~" and "~/x" name the user's home, "~name/x" that user's home.
std::string expandTilde(const std::string& path)
{
    if (path.empty() || path[0] != '~') {
        return path;
    }
    const size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        home = PosixPaths::homeDirectory();
    } else {
        home = PosixPaths::homeDirectoryOf(user);
    }
    if (home.empty()) {
        return path;
    }
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

// A move across file systems: copy beside the destination under a temporary
// name, rename that into place without replacing, then remove the source. A
// failure leaves the source as it was and nothing at the destination.
bool copyThenRemove(const std::string& source, const std::string& destination)
{
    if (existsAsLink(destination)) {
        return false;
    }
    const std::string temporary = destination + ".moving-" + std::to_string(::getpid());
    std::error_code ec;
    fs::copy(source, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || PosixPaths::renameWithoutReplacing(temporary, destination) != 0) {
        fs::remove_all(temporary, ec);
        return false;
    }
    fs::remove_all(source, ec);
    return !ec;
}

// Entry names in the order the file system lists them, hidden ones included,
// without "." and ".."; none when the directory cannot be read.
std::vector<std::string> listDirectory(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator entry(directory, ec), end; !ec && entry != end; entry.increment(ec)) {
        names.push_back(entry->path().filename().string());
    }
    return names;
}

// The directory and a name joined by one slash (none added after a trailing one).
std::string appendPathComponent(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

using DirectoryIdentity = std::pair<dev_t, ino_t>;

// A directory pass over the subdirectories, then a file pass over the names.
// Subdirectories are matched by their full path, files by their bare name.
// `ancestors` holds the directories being searched above this one: a symbolic
// link back to one of them is collected but not descended into again.
void searchDirectory(File::FileSearchType type, const NamePredicate& predicate, bool recursive,
                     std::vector<File>& result, const std::string& directory,
                     std::vector<DirectoryIdentity>& ancestors)
{
    const std::vector<std::string> names = listDirectory(directory);
    for (const std::string& name : names) {
        const std::string fullPath = appendPathComponent(directory, name);
        struct stat info;
        if (::stat(fullPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        if (type != File::Files && predicate.evaluate(fullPath)) {
            result.emplace_back(fullPath);
        }
        const DirectoryIdentity identity(info.st_dev, info.st_ino);
        if (recursive && std::find(ancestors.begin(), ancestors.end(), identity) == ancestors.end()) {
            ancestors.push_back(identity);
            searchDirectory(type, predicate, recursive, result, fullPath, ancestors);
            ancestors.pop_back();
        }
    }
    if (type == File::Directories) {
        return;
    }
    for (const std::string& name : names) {
        if (!predicate.evaluate(name)) {
            continue;
        }
        const std::string fullPath = appendPathComponent(directory, name);
        struct stat info;
        if (::stat(fullPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            result.emplace_back(fullPath);
        }
    }
}

} // namespace

File::File(const std::string& path)
    : mPath(sanitizeFilePath(path, false))
{
}

File::File(const File& directory, const std::string& relative)
    : mPath(createPathFromFileAndPath(directory, sanitizeFilePath(relative, false)))
{
}

File::File(const File& other)
    : mPath(other.mPath)
{
}

File& File::operator=(const File& other)
{
    if (this != &other) {
        mPath = other.mPath;
    }
    return *this;
}

File::~File() = default;

bool File::exist() const
{
    struct stat info;
    return ::stat(mPath.c_str(), &info) == 0;
}

bool File::isFile() const
{
    struct stat info;
    return ::stat(mPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool File::isDirectory() const
{
    struct stat info;
    return ::stat(mPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool File::mkDir() const
{
    return ::mkdir(mPath.c_str(), 0755) == 0;
}

bool File::mkDirs() const
{
    return makeDirectories(mPath, false, 0755);
}

bool File::mkDirsExactly(unsigned int mode) const
{
    return makeDirectories(mPath, true, static_cast<mode_t>(mode));
}

bool File::remove() const
{
    if (mPath.empty() || !existsAsLink(mPath)) {
        return false;
    }
    std::error_code ec;
    fs::remove_all(mPath, ec);
    return !ec && !existsAsLink(mPath);
}

bool File::move(const std::string& destination)
{
    const int error = PosixPaths::renameWithoutReplacing(mPath, destination);
    if (error == EXDEV) {
        return copyThenRemove(mPath, destination);
    }
    return error == 0;
}

bool File::moveReplacing(const std::string& destination)
{
    if (isRealDirectory(mPath) || isRealDirectory(destination)) {
        return false;
    }
    return ::rename(mPath.c_str(), destination.c_str()) == 0;
}

bool File::isWriteable()
{
    std::string path = mPath;
    if (isDirectory() && (path.empty() || path.back() != '/')) {
        path += "/";
    }
    return ::access(path.c_str(), W_OK) == 0;
}

void File::setExecutableFlag()
{
    struct stat info;
    if (::stat(mPath.c_str(), &info) != 0) {
        return;
    }
    ::chmod(mPath.c_str(), (info.st_mode & ~S_IFMT) | S_IXUSR | S_IXGRP | S_IXOTH);
}

std::string File::createDirectoryAndGetFullPath()
{
    // The tilde is expanded before anything is created: otherwise "~/x" would
    // make a directory literally named "~" in the working directory. realpath
    // drops "." and repeated slashes and resolves ".." after symbolic links, so
    // the result names the very directory that was created.
    const File expanded(expandTilde(mPath));
    if (!expanded.exist() && !expanded.mkDirs()) {
        return mPath;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(expanded.getPath().c_str(), nullptr), &std::free);
    if (!resolved) {
        return mPath;
    }
    return resolved.get();
}

bool File::openFile(unsigned int mode)
{
    if (isDirectory()) {
        return false;
    }
    mStream.open(mPath, static_cast<std::ios::openmode>(mode));
    return true;
}

void File::write(const char* data, unsigned long length)
{
    if (isDirectory()) {
        return;
    }
    mStream.write(data, static_cast<std::streamsize>(length));
}

void File::flush()
{
    if (isDirectory()) {
        return;
    }
    mStream.flush();
}

void File::close()
{
    mStream.close();
}

std::string File::getSHA1()
{
    if (mStream.is_open()) {
        close();
    }
    // Only a regular file: a FIFO or a device in its place must not hold up a
    // start. One that cannot be opened gives the digest of empty input.
    if (!isRegularFile(mPath)) {
        return "";
    }
    mStream.openRegularFileForReading(mPath);
    SHA1 digest;
    if (mStream.is_open()) {
        digest.update(mStream);
        close();
    }
    return digest.final();
}

void File::findFiles(FileSearchType type, const std::string& pattern, bool recursive, std::vector<File>& result)
{
    findFiles(type, pattern, recursive, result, mPath);
}

void File::findFiles(FileSearchType type, const std::string& pattern, bool recursive, std::vector<File>& result,
                     const std::string& directory)
{
    const NamePredicate predicate(pattern);
    std::vector<DirectoryIdentity> ancestors;
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0) {
        ancestors.emplace_back(info.st_dev, info.st_ino);
    }
    searchDirectory(type, predicate, recursive, result, directory, ancestors);
}

bool File::launchApplication(std::vector<std::string> arguments, const std::string& workingDirectory, bool wait,
                             LogFile& log)
{
    if (!workingDirectory.empty()) {
        log << "Launch directory " << workingDirectory << std::endl;
    }
    arguments.insert(arguments.begin(), mPath);
    log << "Launch file: " << mPath << std::endl;

    // The child changes directory before it starts the program: a relative path
    // must still mean what it means here.
    std::string program = mPath;
    if (!workingDirectory.empty() && !program.empty() && program[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
        if (here) {
            program = appendPathComponent(here.get(), program);
        }
    }
    Spawn::Options options;
    options.workingDirectory = workingDirectory;
    pid_t child = 0;
    const int error = Spawn::start(program, arguments, options, child);
    if (error != 0) {
        const bool directoryMissing = !workingDirectory.empty() && !File(workingDirectory).isDirectory();
        const std::pair<std::string, std::string> failure = Spawn::failureLines(error, directoryMissing);
        log << failure.first << std::endl;
        log << failure.second << std::endl;
        return false;
    }
    if (wait) {
        Spawn::wait(child);
    } else {
        // Nobody else waits for it: reap it when it ends so no zombie is left.
        // Without a thread for that, the zombie stays until this process ends.
        try {
            std::thread([child] { Spawn::wait(child); }).detach();
        } catch (const std::system_error&) {
        }
    }
    return true;
}
