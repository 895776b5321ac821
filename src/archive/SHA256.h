#pragma once

// SHA-256 of strings, files and byte runs given piece by piece, as 64
// lower-case hex characters, by OpenSSL. A file that cannot be opened or read
// to its end gives "", and so does a digest OpenSSL cannot compute: "" matches
// no expected digest.

#include <cstddef>
#include <string>

#include "archive/EvpDigest.h"

class SHA256 {
public:
    SHA256();

    void update(const char* data, size_t length);
    // The digest of everything given since construction or the last final().
    std::string final();

    static std::string fromFile(const std::string& path);
    static std::string of(const std::string& text);

private:
    EvpDigest mDigest;
};
