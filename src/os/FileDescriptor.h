#pragma once

// Owns one open file descriptor and closes it when it goes. Failures: get()
// is negative when nothing is held.

class FileDescriptor {
public:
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

private:
    int mDescriptor = -1;
};
