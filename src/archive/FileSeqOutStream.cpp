/*
 * Writes a file for the LZMA SDK through a C callback, buffered by stdio. Data may wait in the
 * buffer until close, so its result must be checked to know that everything was written.
 */
#include "archive/FileSeqOutStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/FileDescriptor.h"

namespace {

constexpr size_t kWriteBufferSize = 1 << 16;

} // namespace

FileSeqOutStream::FileSeqOutStream()
    : mAdapter{{&FileSeqOutStream::write}, this}
{
}

bool FileSeqOutStream::open(const std::string& path)
{
    mFile = openCFile(path, "wb");
    return isOpen();
}

bool FileSeqOutStream::openNoFollow(const std::string& path, mode_t mode)
{
    mFile.reset();
    FileDescriptor descriptor = FileDescriptor::openNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    // Set after the open: the umask takes from the mode a create is given.
    if (!descriptor.isOpen() || ::fchmod(descriptor.get(), mode) != 0) {
        return false;
    }
    // fdopen takes over the descriptor only when it succeeds, so `descriptor` keeps it until after
    // the check.
    mFile.reset(::fdopen(descriptor.get(), "wb"));
    if (!mFile) {
        return false;
    }
    descriptor.release();
    // The block-sized default would take two system calls per data buffer.
    mBuffer.resize(kWriteBufferSize);
    // This must come before the first write, and mBuffer must stay in place while the file is
    // open.
    std::setvbuf(mFile.get(), mBuffer.data(), _IOFBF, mBuffer.size());
    return true;
}

bool FileSeqOutStream::close()
{
    std::FILE* file = mFile.release();
    if (file == nullptr) {
        return true;
    }
    // The error flag is read first because fclose ends the stream's life; fclose still runs after
    // an earlier write error.
    const bool clean = !std::ferror(file);
    return std::fclose(file) == 0 && clean;
}

size_t FileSeqOutStream::write(void* adapter, const void* data, size_t size)
{
    FileSeqOutStream* self = static_cast<Adapter*>(adapter)->owner;
    if (!self->mFile || size == 0) {
        return 0;
    }
    return std::fwrite(data, 1, size, self->mFile.get());
}
