#pragma once

// An output written under a temporary name beside its final path and renamed
// into place only when complete, so a failed command leaves no half file, nor
// does one ended by a signal (see InterruptCleanup).
// Failures: isReady() and commit() return false.

#include <string>

class PendingFile {
public:
    explicit PendingFile(const std::string& finalPath);
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool isReady() const { return !mTemporaryPath.empty(); }
    // An empty file, ready to be opened and overwritten.
    const std::string& temporaryPath() const { return mTemporaryPath; }
    // Replaces whatever the final path held.
    bool commit();
    // The same, to a path known only once the content is (a name with its digest).
    bool commitTo(const std::string& path);

private:
    std::string mFinalPath;
    std::string mTemporaryPath;
    bool mCommitted = false;
};
