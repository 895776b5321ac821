#pragma once

// A real LogFile in its own temporary directory, for tests that check what a
// piece of the system logged, line by line (read through LogCursor).

#include <string>
#include <vector>

#include "file/LogFile.h"
#include "support/LogCursor.h"
#include "support/TempDir.h"

class ScratchLog {
public:
    ScratchLog();

    LogFile& log() { return mLog; }
    const std::string& path() const { return mPath; }
    // Every line written so far, without the byte-order mark and line ends.
    std::vector<std::string> lines() const { return LogCursor(mPath).lines(); }

private:
    TempDir mDirectory;
    std::string mPath;
    LogFile mLog;
};
