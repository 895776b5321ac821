/*
 * Lets the LZMA SDK read a file through a C callback: read gets the adapter's address and finds
 * the object through `owner`. open starts the byte count again, while seek moves the position and
 * leaves the count as it is.
 */
#include "archive/FileSeqInStream.h"

#include <limits>
#include <sys/stat.h>
#include <sys/types.h>

FileSeqInStream::FileSeqInStream()
    : mAdapter{{&FileSeqInStream::read}, this}
{
}

bool FileSeqInStream::open(const std::string& path)
{
    mFile = openCFile(path, "rb");
    mBytesRead = 0;
    return isOpen();
}

bool FileSeqInStream::regularFileSize(std::uint64_t& size) const
{
    struct stat info;
    if (!mFile || ::fstat(::fileno(mFile.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool FileSeqInStream::seek(std::uint64_t offset)
{
    // An offset past off_t's range would not survive the cast below.
    if (!mFile || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    return ::fseeko(mFile.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

SRes FileSeqInStream::read(void* adapter, void* buffer, size_t* size)
{
    // The SDK passes the address of `vtable`, which is also the Adapter's because it is the first
    // member.
    FileSeqInStream* self = static_cast<Adapter*>(adapter)->owner;
    if (!self->mFile) {
        *size = 0;
        return SZ_ERROR_READ;
    }
    const size_t wanted = *size;
    *size = std::fread(buffer, 1, wanted, self->mFile.get());
    self->mBytesRead += *size;
    // A short count is the end of the file unless the stream says otherwise.
    return *size < wanted && std::ferror(self->mFile.get()) ? SZ_ERROR_READ : SZ_OK;
}

SRes FileSeqInStream::readExactly(ISeqInStream* stream, void* buffer, size_t size)
{
    unsigned char* next = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        size_t got = size;
        const SRes result = stream->Read(stream, next, &got);
        if (result != SZ_OK) {
            return result;
        }
        // Success without any bytes is the end of the data; without this test the loop would not
        // finish.
        if (got == 0) {
            return SZ_ERROR_INPUT_EOF;
        }
        next += got;
        size -= got;
    }
    return SZ_OK;
}
