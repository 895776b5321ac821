#include "main/RuntimeFailureRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "main/AppFolderLog.h"

RuntimeFailureRecord RuntimeFailureRecord::inAppFolder()
{
    return RuntimeFailureRecord(logPathInAppFolder("runtimeFailed"));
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
    std::ofstream(mPath, std::ios::trunc) << runtimeHome << '\n';
}

void RuntimeFailureRecord::clear() const
{
    unlink(mPath.c_str());
}
