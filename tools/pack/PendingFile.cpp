#include "PendingFile.h"

#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "InterruptCleanup.h"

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
    // Registered as it is made: a signal that ends the command removes it.
    mTemporaryPath = InterruptCleanup::createRegistered([&finalPath]() {
        std::string pattern = finalPath + ".partial-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return std::string();
        }
        applyDefaultMode(fd);
        ::close(fd);
        return std::string(name.data());
    });
}

PendingFile::~PendingFile()
{
    if (isReady() && !mCommitted) {
        InterruptCleanup::removeNow(mTemporaryPath);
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
    if (mCommitted) {
        InterruptCleanup::unregister(mTemporaryPath);
    }
    return mCommitted;
}
