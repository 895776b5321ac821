#pragma once

// An output stream that hands every byte on to another stream's buffer and
// keeps the SHA-1 (and, when asked, the SHA-256) of what went through since
// the last restart. A download's digests are then ready with its last byte,
// instead of after a second read of the whole file. A byte the target refuses
// is not counted: the stream goes bad, as a file stream would.

#include <cstdint>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "archive/SHA1.h"
#include "archive/SHA256.h"

class DigestingStream : public std::ostream {
public:
    DigestingStream(std::streambuf* target, bool withSha256);
    DigestingStream(const DigestingStream&) = delete;
    DigestingStream& operator=(const DigestingStream&) = delete;

    // Starts the digests over with the first `kept` bytes of the file at
    // `path`, which the target's writes follow (a resumed download's bytes
    // from before). False, with the digests unusable, when they cannot be read.
    bool restart(const std::string& path, std::uint64_t kept);
    // Whether the digests cover exactly `size` bytes: restarted, and every
    // byte since went through.
    bool covers(std::uint64_t size) const;
    // Called after each piece went through, the target flushed first: a
    // reader of the file then finds every byte written so far.
    void setOnWrite(std::function<void()> callback) { mOnWrite = std::move(callback); }
    std::string sha1() { return mSha1.final(); }
    std::string sha256() { return mSha256.final(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(DigestingStream& owner)
            : mOwner(owner)
        {
        }

    protected:
        std::streamsize xsputn(const char* data, std::streamsize count) override;
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        DigestingStream& mOwner;
    };

    void add(const char* data, std::uint64_t count);

    std::streambuf* mTarget;
    Buffer mBuffer;
    bool mWithSha256;
    bool mStarted = false;
    std::uint64_t mBytes = 0;
    std::function<void()> mOnWrite;
    SHA1 mSha1;
    SHA256 mSha256;
};
