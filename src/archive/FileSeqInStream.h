#pragma once

// A file read as the LZMA SDK's sequential input stream (ISeqInStream).
// Failures: open() returns false; the stream's Read reports SZ_ERROR_READ;
// readExactly reports SZ_ERROR_INPUT_EOF when the data ends early.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "file/CFile.h"

#include "Types.h"

class FileSeqInStream {
public:
    FileSeqInStream();
    FileSeqInStream(const FileSeqInStream&) = delete;
    FileSeqInStream& operator=(const FileSeqInStream&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return mFile != nullptr; }
    void close() { mFile.reset(); }

    // Valid while this object lives; the SDK calls back into it.
    ISeqInStream* stream() { return &mAdapter.vtable; }
    std::uint64_t bytesRead() const { return mBytesRead; }
    // False when the open file is no regular file.
    bool regularFileSize(std::uint64_t& size) const;
    // Moves to `offset` from the start; the next Read continues there. False
    // when the file cannot be positioned there.
    bool seek(std::uint64_t offset);
    // Exactly `size` bytes from here: false when the file ends first or fails.
    bool readExactly(void* buffer, size_t size) { return readExactly(stream(), buffer, size) == SZ_OK; }

    // Exactly `size` bytes from any SDK input stream: SZ_ERROR_INPUT_EOF when it
    // ends first, or the stream's own error.
    static SRes readExactly(ISeqInStream* stream, void* buffer, size_t size);

private:
    // The SDK hands back a pointer to `vtable`; `owner` leads from it to us.
    struct Adapter {
        ISeqInStream vtable;
        FileSeqInStream* owner;
    };

    static SRes read(void* adapter, void* buffer, size_t* size);

    Adapter mAdapter;
    CFile mFile;
    std::uint64_t mBytesRead = 0;
};
