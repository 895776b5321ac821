/*
 * Passes ownership by leaving -1 in the object that gives the descriptor up, so that its
 * destructor has nothing to close.
 */
#include "os/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FileDescriptor FileDescriptor::openNoFollow(const std::string& path, int flags, mode_t mode)
{
    int descriptor = -1;
    do {
        // An open interrupted by a signal is tried again; any other error ends the loop and gives
        // an object that holds nothing.
        descriptor = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return FileDescriptor(descriptor);
}

int FileDescriptor::release()
{
    const int descriptor = mDescriptor;
    mDescriptor = -1;
    return descriptor;
}

FileDescriptor::~FileDescriptor()
{
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
    }
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : mDescriptor(other.mDescriptor)
{
    other.mDescriptor = -1;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test, a move to itself would close the descriptor and then forget it.
    if (this != &other) {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
        mDescriptor = other.mDescriptor;
        other.mDescriptor = -1;
    }
    return *this;
}
