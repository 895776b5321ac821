/*
 * Passes bytes to the target buffer and hashes what it accepted. Formatted or raw output reaches
 * Buffer's xsputn or overflow, then the target, then add(), which feeds the digests and mBytes
 * together. restart() must succeed before covers() can be true.
 */
#include "tasks/DigestingStream.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "os/FileDescriptor.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;

} // namespace

DigestingStream::DigestingStream(std::streambuf* target, bool withSha256)
    : std::ostream(nullptr)
    , mTarget(target)
    , mBuffer(*this)
    , mWithSha256(withSha256)
{
    // The base was built with a null buffer because mBuffer did not exist yet; setting it here
    // also clears the badbit that null left.
    rdbuf(&mBuffer);
}

bool DigestingStream::restart(const std::string& path, std::uint64_t kept)
{
    mSha1.final();
    mSha256.final();
    mBytes = 0;
    // Stays false on each early return below, so covers() refuses a half-read prefix.
    mStarted = false;
    // What the target still holds belongs before the bytes to come.
    if (mTarget->pubsync() != 0) {
        return false;
    }
    if (kept > 0) {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<char> chunk(kReadChunk);
        while (file.isOpen() && mBytes < kept) {
            // mBytes is both count and read offset: with kept = 300000 the reads ask for 262144,
            // then 37856 bytes.
            const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), kept - mBytes);
            const ssize_t count = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(mBytes));
            if (count <= 0) {
                return false;
            }
            add(chunk.data(), static_cast<std::uint64_t>(count));
        }
        if (mBytes != kept) {
            return false;
        }
    }
    mStarted = true;
    return true;
}

bool DigestingStream::covers(std::uint64_t size) const
{
    return mStarted && mBytes == size;
}

void DigestingStream::add(const char* data, std::uint64_t count)
{
    mSha1.update(data, count);
    if (mWithSha256) {
        mSha256.update(data, count);
    }
    mBytes += count;
}

std::streamsize DigestingStream::Buffer::xsputn(const char* data, std::streamsize count)
{
    const std::streamsize written = mOwner.mTarget->sputn(data, count);
    // On a short write, only the accepted part is hashed.
    if (written > 0) {
        mOwner.add(data, static_cast<std::uint64_t>(written));
    }
    if (mOwner.mOnWrite && mOwner.mTarget->pubsync() == 0) {
        mOwner.mOnWrite();
    }
    return written;
}

DigestingStream::Buffer::int_type DigestingStream::Buffer::overflow(int_type c)
{
    // An eof argument carries no character, so nothing is written and success is reported.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int DigestingStream::Buffer::sync()
{
    return mOwner.mTarget->pubsync();
}
