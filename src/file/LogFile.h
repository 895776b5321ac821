#pragma once

// The run's log: a byte-order mark, then exactly what callers write. Each first
// item of a chain is flushed at once; callers end lines with std::endl.

#include <ostream>
#include <string>

#include "file/File.h"

class LogFile {
public:
    LogFile(const std::string& path, bool append, bool disabled);
    virtual ~LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // When disabled, the value and whatever is chained after it are lost.
    template <typename T>
    std::ostream& operator<<(const T& value)
    {
        if (mEnabled) {
            mFile << value;
            mFile.flush();
        }
        return mFile.stream();
    }

    virtual void writeLine(const std::string& line);

    // Where the log is written; "" for a disabled one.
    std::string getPath() const { return mEnabled ? mFile.getPath() : std::string(); }

private:
    File mFile;
    bool mEnabled;
};
