#pragma once

// A file written as the LZMA SDK's sequential output stream (ISeqOutStream).
// Failures: open() and close() return false; the stream's Write returns fewer
// bytes than it was given.

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "file/CFile.h"

#include "Types.h"

class FileSeqOutStream {
public:
    FileSeqOutStream();
    FileSeqOutStream(const FileSeqOutStream&) = delete;
    FileSeqOutStream& operator=(const FileSeqOutStream&) = delete;

    // Creates the file, or truncates it when it exists.
    bool open(const std::string& path);
    // The same, but refuses to open through a symbolic link in the last
    // component, so that an existing link cannot redirect the write; the file
    // gets exactly `mode`, whatever the umask or the mode it had.
    bool openNoFollow(const std::string& path, mode_t mode = 0644);
    bool isOpen() const { return mFile != nullptr; }
    // False when buffered bytes could not be written out; a write error seen by
    // the stream earlier also shows here.
    bool close();

    // Valid while this object lives; the SDK calls back into it.
    ISeqOutStream* stream() { return &mAdapter.vtable; }

private:
    // The SDK hands back a pointer to `vtable`; `owner` leads from it to us.
    struct Adapter {
        ISeqOutStream vtable;
        FileSeqOutStream* owner;
    };

    static size_t write(void* adapter, const void* data, size_t size);

    Adapter mAdapter;
    // Given to the stream by openNoFollow; declared first, so it outlives mFile.
    std::vector<char> mBuffer;
    CFile mFile;
};
