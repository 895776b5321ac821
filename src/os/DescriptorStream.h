#pragma once

// A read/write byte stream over a descriptor that this process opened
// close-on-exec. std::fstream cannot be asked for O_CLOEXEC, so a program this
// system starts (or one that a library forks) could otherwise inherit the log
// or a half-written download. Failures set failbit, as std::fstream's do;
// nothing throws.

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

class DescriptorStream : public std::iostream {
public:
    DescriptorStream();
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    // The std::fstream open modes: in, out, app, trunc, binary (which changes
    // nothing). A symbolic link in the last component fails the open.
    void open(const std::string& path, std::ios::openmode mode);
    // Opens `path` for reading only when it is a regular file; a FIFO, a device or
    // a directory fails at once instead of blocking the open or the first read.
    void openRegularFileForReading(const std::string& path);
    bool is_open() const { return mBuffer->is_open(); }
    // Flushes and closes; failbit when either fails. As with std::fstream, the
    // stream state is otherwise kept, and later reads and writes fail.
    void close();

private:
    void adopt(int descriptor, std::ios::openmode mode);

    // Always a buffer, closed or open, so the stream behaves as a closed std::fstream.
    std::unique_ptr<std::filebuf> mBuffer;
};
