#pragma once

#include <string>

// A fresh directory under $TMPDIR (or /tmp) for one test; removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

    // Writes `content` to path()/relative, creating parent directories.
    std::string write(const std::string& relative, const std::string& content) const;
    // Reads a whole file; empty when it cannot be read.
    static std::string read(const std::string& path);

private:
    std::string mPath;
};
