#pragma once

// SHA-1 (FIPS 180-4) of strings, streams and files, as 40 lower-case hex
// characters, computed by OpenSSL's EVP digest (libcrypto is linked anyway,
// for TLS). Nothing here reports failure: input that cannot be read simply
// contributes no bytes, so an unreadable file gives the digest of empty input;
// a digest OpenSSL cannot compute (no memory for its context) is "".

#include <cstddef>
#include <istream>
#include <string>

#include "archive/EvpDigest.h"

class SHA1 {
public:
    SHA1();

    void reset();
    void update(const std::string& text);
    void update(const char* data, size_t length);
    // Reads the stream to its end, which leaves it failed; a stream that is
    // failed already adds nothing.
    void update(std::istream& in);
    // The digest of everything given since the last reset; resets the object.
    std::string final();

    // The digest of a file's bytes; whether it could be opened is not checked.
    static std::string from_file(const std::string& filename);

private:
    // At most `count` bytes from the stream into `target`; the number read.
    static size_t read(std::istream& in, char* target, size_t count);

    EvpDigest mDigest;
};

// The digest of a string's bytes.
std::string sha1(const std::string& text);
