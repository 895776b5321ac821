#include "support/ScratchLog.h"

#include <sstream>

ScratchLog::ScratchLog()
    : mPath(mDirectory.file("test-log.txt"))
    , mLog(mPath, false, false)
{
}

std::vector<std::string> ScratchLog::lines() const
{
    std::string text = TempDir::read(mPath);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}
