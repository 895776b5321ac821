#pragma once

// A directory made under a fresh name beside `target` ("<target>.partial-XXXXXX"),
// removed with all it holds unless release() says it was renamed into place:
// a bundle being made, a native package unpacked to be looked into.
// Failures: path() is "" when the directory could not be made.

#include <string>

class StagingDirectory {
public:
    explicit StagingDirectory(const std::string& target);
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    const std::string& path() const { return mPath; }
    void release() { mPath.clear(); }

private:
    std::string mPath;
};
