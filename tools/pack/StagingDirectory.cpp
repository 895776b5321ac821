/*
 * Creates the directory with mkdtemp, which fills in the X's in place; an empty path leaves the
 * destructor nothing to remove.
 */
#include "StagingDirectory.h"

#include <stdlib.h>

#include <filesystem>

StagingDirectory::StagingDirectory(const std::string& target)
{
    std::string pattern = target + ".partial-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        mPath = pattern;
    }
}

StagingDirectory::~StagingDirectory()
{
    if (!mPath.empty()) {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(mPath, ec);
    }
}
