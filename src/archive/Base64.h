#pragma once

// Standard base64 (RFC 4648, with padding), the form keys and signatures
// travel in. decode is strict: any character outside the alphabet, a length
// that is no multiple of four or misplaced padding gives false. Trailing
// white space (a signature file's final newline) is allowed and ignored.

#include <string>

class Base64 {
public:
    static std::string encode(const std::string& bytes);
    static bool decode(const std::string& text, std::string& bytes);
};
