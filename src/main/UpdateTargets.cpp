/*
 * Asks the system about each target directory in turn and stops at the first refusal, whose errno
 * becomes the reason in the log line.
 */
#include "main/UpdateTargets.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <unistd.h>

#include "file/LogFile.h"
#include "settings/Settings.h"

namespace {

// A file is made in a directory only with both rights: writing and entering.
bool canCreateIn(const File& directory, int& error)
{
    if (::access(directory.getPath().c_str(), W_OK | X_OK) == 0) {
        return true;
    }
    // Kept at once, before another call can change errno; a missing directory gives ENOENT and so
    // counts as refused.
    error = errno;
    return false;
}

} // namespace

bool updateTargetsWritable(Settings& settings, LogFile& log)
{
    // When both would refuse, only the temporary directory is logged.
    for (const File* directory : {&settings.mTmpDir, &settings.mLauncherDir}) {
        int error = 0;
        if (!canCreateIn(*directory, error)) {
            log << "Not updating: the update cannot be written to " << directory->getPath() << ": "
                << std::strerror(error) << std::endl;
            return false;
        }
    }
    return true;
}
