/*
 * Creates an empty temporary file under TMPDIR or /tmp, hands its path to a LogFile, rereads it
 * from disk on each request and unlinks it on destruction.
 */
#include "CapturedLog.h"

#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "file/LogFile.h"

namespace {

std::string createTemporaryFile()
{
    const char* directory = std::getenv("TMPDIR");
    std::string pattern = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                          "/larkspire-pack-log-XXXXXX";
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    ::close(fd);
    return pattern;
}

} // namespace

// mPath must stay declared before mLog: members initialise in declaration order, and the log's
// constructor arguments read the path.
CapturedLog::CapturedLog()
    : mPath(createTemporaryFile())
    , mLog(std::make_unique<LogFile>(mPath, false, mPath.empty()))
{
}

CapturedLog::~CapturedLog()
{
    mLog.reset();
    if (!mPath.empty()) {
        ::unlink(mPath.c_str());
    }
}

std::vector<std::string> CapturedLog::lines() const
{
    std::vector<std::string> result;
    if (mPath.empty()) {
        return result;
    }
    std::ifstream in(mPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (result.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        result.push_back(line);
    }
    return result;
}

std::string CapturedLog::lastLine(const std::string& fallback) const
{
    // A log that ends in a blank line also yields the fallback, not the text above it.
    const std::vector<std::string> all = lines();
    return all.empty() || all.back().empty() ? fallback : all.back();
}
