#include "main/RuntimeFailureRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "main/AppFolderLog.h"
#include "os/DescriptorStream.h"

RuntimeFailureRecord RuntimeFailureRecord::inAppFolder(const std::string& dataFolderName)
{
    return RuntimeFailureRecord(logPathInAppFolder(dataFolderName, "runtimeFailed"));
}

RuntimeFailureRecord::RuntimeFailureRecord(std::string path)
    : mPath(std::move(path))
{
}

bool RuntimeFailureRecord::exists() const
{
    struct stat status {};
    return lstat(mPath.c_str(), &status) == 0;
}

void RuntimeFailureRecord::write(const std::string& runtimeHome) const
{
    DescriptorStream out;
    out.open(mPath, std::ios::out | std::ios::trunc);
    out << runtimeHome << '\n';
}

void RuntimeFailureRecord::clear() const
{
    unlink(mPath.c_str());
}
