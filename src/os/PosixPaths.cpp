#include "os/PosixPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixPaths {

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string homeDirectoryOf(const std::string& user)
{
    const struct passwd* entry = ::getpwnam(user.c_str());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// On file systems without RENAME_NOREPLACE a hard link cannot replace anything
// either, so files are still safe; only a directory falls back to a check just
// before the rename.
int renameWithoutReplacing(const std::string& source, const std::string& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(source.c_str(), destination.c_str()) == 0) {
        return ::unlink(source.c_str()) == 0 ? 0 : errno;
    }
    struct stat info;
    if (::lstat(destination.c_str(), &info) == 0) {
        return EEXIST;
    }
    return ::rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
}

} // namespace PosixPaths
