#include "os/DescriptorStream.h"

#include "os/FileDescriptor.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using DescriptorBuffer = __gnu_cxx::stdio_filebuf<char>;

// The open(2) flags std::filebuf uses for the same mode; -1 for a mode it refuses.
int openFlags(std::ios::openmode mode)
{
    const std::ios::openmode kinds = mode & ~(std::ios::binary | std::ios::ate);
    if (kinds == std::ios::in) {
        return O_RDONLY;
    }
    if (kinds == std::ios::out || kinds == (std::ios::out | std::ios::trunc)) {
        return O_WRONLY | O_CREAT | O_TRUNC;
    }
    if (kinds == std::ios::app || kinds == (std::ios::out | std::ios::app)) {
        return O_WRONLY | O_CREAT | O_APPEND;
    }
    if (kinds == (std::ios::in | std::ios::out)) {
        return O_RDWR;
    }
    if (kinds == (std::ios::in | std::ios::out | std::ios::trunc)) {
        return O_RDWR | O_CREAT | O_TRUNC;
    }
    if (kinds == (std::ios::in | std::ios::app) || kinds == (std::ios::in | std::ios::out | std::ios::app)) {
        return O_RDWR | O_CREAT | O_APPEND;
    }
    return -1;
}

} // namespace

DescriptorStream::DescriptorStream()
    : std::iostream(nullptr)
    , mBuffer(std::make_unique<DescriptorBuffer>())
{
    rdbuf(mBuffer.get());
}

DescriptorStream::~DescriptorStream() = default;

void DescriptorStream::adopt(int descriptor, std::ios::openmode mode)
{
    auto buffer = std::make_unique<DescriptorBuffer>(descriptor, mode);
    if (!buffer->is_open()) {
        ::close(descriptor);
        setstate(std::ios::failbit);
        return;
    }
    if ((mode & std::ios::ate) && buffer->pubseekoff(0, std::ios::end, mode) == std::streampos(-1)) {
        setstate(std::ios::failbit);
        return;
    }
    rdbuf(buffer.get());
    mBuffer = std::move(buffer);
    clear();
}

void DescriptorStream::open(const std::string& path, std::ios::openmode mode)
{
    if (is_open()) {
        setstate(std::ios::failbit);
        return;
    }
    const int flags = openFlags(mode);
    // A link at the name (left in the data folder, say) never leads the stream elsewhere.
    const int descriptor = flags < 0 ? -1 : FileDescriptor::openNoFollow(path, flags).release();
    if (descriptor < 0) {
        setstate(std::ios::failbit);
        return;
    }
    adopt(descriptor, mode);
}

void DescriptorStream::openRegularFileForReading(const std::string& path)
{
    if (is_open()) {
        setstate(std::ios::failbit);
        return;
    }
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; once the
    // descriptor is known to be a regular file, reads block as usual again.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        setstate(std::ios::failbit);
        return;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        setstate(std::ios::failbit);
        return;
    }
    adopt(descriptor, std::ios::in | std::ios::binary);
}

void DescriptorStream::close()
{
    if (mBuffer->close() == nullptr) {
        setstate(std::ios::failbit);
    }
}
