#include "archive/FileSeqOutStream.h"

FileSeqOutStream::FileSeqOutStream()
    : mAdapter{{&FileSeqOutStream::write}, this}
{
}

bool FileSeqOutStream::open(const std::string& path)
{
    mFile.reset(std::fopen(path.c_str(), "wbe"));
    return isOpen();
}

bool FileSeqOutStream::close()
{
    std::FILE* file = mFile.release();
    if (file == nullptr) {
        return true;
    }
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
