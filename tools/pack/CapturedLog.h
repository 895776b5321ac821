#pragma once

// A LogFile for the system's unpackers that writes to a private temporary file,
// so the tool can report the unpacker's own reason for a failure in one line.
// Failures: when no temporary file can be made the log is disabled and
// lines() is empty.

#include <memory>
#include <string>
#include <vector>

class LogFile;

class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    LogFile& log() { return *mLog; }
    // What was logged so far, one entry per line, without the byte-order mark.
    std::vector<std::string> lines() const;
    // The last line logged, or `fallback` when there is none.
    std::string lastLine(const std::string& fallback) const;

private:
    std::string mPath;
    std::unique_ptr<LogFile> mLog;
};
