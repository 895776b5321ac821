#pragma once

// SHA-1 (FIPS 180-4) of strings, streams and files, as 40 lower-case hex
// characters. Nothing here reports failure: input that cannot be read simply
// contributes no bytes, so an unreadable file gives the digest of empty input.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

class SHA1 {
public:
    // Which compression function digests the blocks. The SHA extensions are
    // picked at start when the processor has them; tests and benchmarks may
    // force the portable code to compare the two.
    enum class Implementation { Portable, ShaExtensions };

    SHA1();

    void reset();
    void update(const std::string& text);
    // Reads the stream to its end, which leaves it failed; a stream that is
    // failed already adds nothing. Fewer than 64 bytes stay buffered for the
    // next update or final.
    void update(std::istream& in);
    // The digest of everything given since the last reset; resets the object.
    std::string final();

    // The digest of a file's bytes; whether it could be opened is not checked.
    static std::string from_file(const std::string& filename);

    static Implementation implementation();
    static bool hasShaExtensions();
    // False (and nothing changed) when the processor lacks the SHA extensions.
    static bool setImplementation(Implementation implementation);

private:
    static constexpr size_t DIGEST_WORDS = 5;
    static constexpr size_t BLOCK_INTS = 16;
    static constexpr size_t BLOCK_BYTES = 64;

    // Compresses `blocks` consecutive 64-byte blocks into mDigest.
    void transform(const unsigned char* data, size_t blocks);
    // At most `count` bytes from the stream into `target`; the number read.
    static size_t read(std::istream& in, char* target, size_t count);

    uint32_t mDigest[DIGEST_WORDS];
    std::string mBuffer;
    uint64_t mTransforms;
};

// The digest of a string's bytes.
std::string sha1(const std::string& text);
