/*
 * Keeps a yes or no between starts as the presence of a file, whose text is never read back here.
 */
#include "main/SlowManifestRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "main/AppFolderLog.h"
#include "os/ReplacingWrite.h"

SlowManifestRecord SlowManifestRecord::inAppFolder(const std::string& dataFolderName)
{
    return SlowManifestRecord(logPathInAppFolder(dataFolderName, "manifestSlow"));
}

SlowManifestRecord::SlowManifestRecord(std::string path)
    : mPath(std::move(path))
{
}

bool SlowManifestRecord::exists() const
{
    // lstat does not follow links, so even a dangling one counts as a record.
    struct stat status {};
    return lstat(mPath.c_str(), &status) == 0;
}

bool SlowManifestRecord::write(unsigned int waitedMs) const
{
    return ReplacingWrite::replaceWith(mPath, "manifest not received within " + std::to_string(waitedMs) + " ms\n");
}

void SlowManifestRecord::clear() const
{
    // The result is ignored: without a record unlink merely fails.
    unlink(mPath.c_str());
}
