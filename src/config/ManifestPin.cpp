/*
 * Keeps a mark file whose existence alone carries the meaning, creating it when it is absent.
 */
#include "config/ManifestPin.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "os/ReplacingWrite.h"

ManifestPin::ManifestPin(std::string path)
    : mPath(std::move(path))
{
}

ManifestPin ManifestPin::inFolder(const std::string& dataFolder)
{
    return ManifestPin(dataFolder + "/manifestSigned");
}

bool ManifestPin::present() const
{
    struct stat status {};
    // lstat looks at a link itself, so even a dangling one counts as present.
    return ::lstat(mPath.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool ManifestPin::pin() const
{
    struct stat status {};
    return ::lstat(mPath.c_str(), &status) == 0 || ReplacingWrite::replaceWith(mPath, "signed\n");
}
