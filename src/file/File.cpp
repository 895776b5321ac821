#include "file/File.h"

#include "archive/SHA1.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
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
        home = homeDirectory();
    } else {
        const struct passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr || entry->pw_dir == nullptr) {
            return path;
        }
        home = entry->pw_dir;
    }
    if (home.empty()) {
        return path;
    }
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

// Drops "." components and repeated slashes; in an absolute path ".." also takes
// away the component before it.
std::string standardizePath(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // nothing to keep
        } else if (part == ".." && absolute) {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        result += (i == 0 ? "" : "/") + parts[i];
    }
    return result.empty() ? path : result;
}

// Copy then remove, for a move across file systems; refuses an existing destination.
bool copyThenRemove(const std::string& source, const std::string& destination)
{
    std::error_code ec;
    if (existsAsLink(destination)) {
        return false;
    }
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(destination, ec);
        return false;
    }
    fs::remove_all(source, ec);
    return !ec;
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
    if (isDirectory()) {
        return true;
    }
    std::string prefix;
    size_t start = 0;
    while (start <= mPath.size()) {
        size_t end = mPath.find('/', start);
        if (end == std::string::npos) {
            end = mPath.size();
        }
        prefix = mPath.substr(0, end);
        if (!prefix.empty()) {
            ::mkdir(prefix.c_str(), 0755);
        }
        start = end + 1;
    }
    return isDirectory();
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
    if (::renameat2(AT_FDCWD, mPath.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EXDEV) {
        return copyThenRemove(mPath, destination);
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link cannot replace anything,
    // so files move safely; directories fall back to a check before the rename.
    if (::link(mPath.c_str(), destination.c_str()) == 0) {
        return ::unlink(mPath.c_str()) == 0;
    }
    if (existsAsLink(destination)) {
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
    ::chmod(mPath.c_str(), (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
}

std::string File::createDirectoryAndGetFullPath()
{
    if (!exist() && !mkDirs()) {
        return mPath;
    }
    const std::string standardized = standardizePath(expandTilde(mPath));
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(standardized.c_str(), nullptr), &std::free);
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
    if (!isFile() || !exist()) {
        return "";
    }
    openFile(std::ios::in | std::ios::binary);
    SHA1 digest;
    digest.update(mStream);
    close();
    return digest.final();
}
