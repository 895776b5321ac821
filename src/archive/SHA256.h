#pragma once

// SHA-256 of strings and files, as 64 lower-case hex characters, by OpenSSL.
// A file that cannot be opened or read to its end gives "", which matches no
// expected digest.

#include <string>

class SHA256 {
public:
    static std::string fromFile(const std::string& path);
    static std::string of(const std::string& text);
};
