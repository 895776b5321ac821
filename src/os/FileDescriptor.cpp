#include "os/FileDescriptor.h"

#include <unistd.h>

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
    if (this != &other) {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
        mDescriptor = other.mDescriptor;
        other.mDescriptor = -1;
    }
    return *this;
}
