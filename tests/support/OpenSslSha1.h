#pragma once

#include <cstdio>
#include <openssl/evp.h>
#include <string>

// The SHA-1 of `data` by OpenSSL, in the system's form (40 lower-case hex
// characters): an independent reference for digests. EVP rather than
// OpenSSL's SHA1(), whose name the system's own class takes.
inline std::string opensslSha1Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}
