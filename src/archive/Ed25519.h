#pragma once

// Ed25519 signatures (RFC 8032) by OpenSSL's EVP interface. Keys and
// signatures are given raw: 32 bytes of public key, 64 bytes of signature;
// any other length simply fails. Nothing here throws or logs.

#include <string>

#include "archive/OpenSslHandles.h"

class Ed25519 {
public:
    static constexpr size_t kPublicKeyBytes = 32;
    static constexpr size_t kSignatureBytes = 64;

    // True only for a signature by the key's owner over exactly `message`.
    static bool verify(const std::string& publicKey, const std::string& message, const std::string& signature);
    // The publisher's side: a new private key, a signature, the public half.
    // Empty results (a null key) on failure.
    static EvpKey generate();
    static std::string sign(EVP_PKEY* privateKey, const std::string& message);
    static std::string publicKeyOf(EVP_PKEY* key);
};
