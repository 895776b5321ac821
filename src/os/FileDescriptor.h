#pragma once

// Owns one open file descriptor and closes it when it goes. Failures: get()
// is negative when nothing is held.

#include <string>
#include <sys/types.h>

class FileDescriptor {
public:
    // open(2) of `path` with `flags` plus O_NOFOLLOW and O_CLOEXEC: a symbolic
    // link in the last component fails the open (ELOOP) instead of leading the
    // write elsewhere. A file it creates gets `mode`.
    static FileDescriptor openNoFollow(const std::string& path, int flags, mode_t mode = 0644);

    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor)
        : mDescriptor(descriptor)
    {
    }
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return mDescriptor; }
    bool isOpen() const { return mDescriptor >= 0; }
    // Hands the descriptor to the caller, who closes it; nothing is held after.
    int release();

private:
    int mDescriptor = -1;
};
