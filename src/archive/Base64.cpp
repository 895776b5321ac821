/*
 * Converts between raw bytes and padded base64 with OpenSSL's block functions, adding the checks
 * that its decoder leaves out. A failed decode leaves the caller's output untouched.
 */
#include "archive/Base64.h"

#include <openssl/evp.h>

#include <vector>

namespace {

bool isTrailingSpace(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

} // namespace

std::string Base64::encode(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 5 bytes need 4 * 2 + 1 = 9, and 8 are returned.
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(length));
}

bool Base64::decode(const std::string& text, std::string& bytes)
{
    size_t length = text.size();
    while (length > 0 && isTrailingSpace(text[length - 1])) {
        --length;
    }
    if (length == 0 || length % 4 != 0) {
        return false;
    }
    // EVP_DecodeBlock skips leading white space and takes '=' anywhere in the
    // last quantum; neither belongs in a key or a signature.
    const size_t padding = text[length - 1] != '=' ? 0 : (text[length - 2] == '=' ? 2 : 1);
    if (text.find('=') < length - padding || isTrailingSpace(text[0])) {
        return false;
    }
    std::vector<unsigned char> decoded(length / 4 * 3);
    const int count = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(length));
    // EVP_DecodeBlock counts padding as decoded bytes: "TQ==" gives 3, and taking off the padding
    // of 2 leaves the single real byte.
    if (count < 0 || static_cast<size_t>(count) < padding) {
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(count) - padding);
    return true;
}
