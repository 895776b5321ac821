#include "PendingFile.h"

#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// mkostemp makes the file private; give it the mode an ordinary create would.
void applyDefaultMode(int fd)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

} // namespace

PendingFile::PendingFile(const std::string& finalPath)
    : mFinalPath(finalPath)
{
    std::string pattern = finalPath + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    applyDefaultMode(fd);
    ::close(fd);
    mTemporaryPath = name.data();
}

PendingFile::~PendingFile()
{
    if (isReady() && !mCommitted) {
        ::unlink(mTemporaryPath.c_str());
    }
}

bool PendingFile::commit()
{
    return commitTo(mFinalPath);
}

bool PendingFile::commitTo(const std::string& path)
{
    if (!isReady() || mCommitted) {
        return false;
    }
    mCommitted = std::rename(mTemporaryPath.c_str(), path.c_str()) == 0;
    return mCommitted;
}
