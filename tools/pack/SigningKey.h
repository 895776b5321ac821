#pragma once

// The publisher's Ed25519 private key as a PEM file: made by `keygen`, read by
// `release --sign`. Failures: an empty key and a one-line reason in `error`.

#include <string>

#include "archive/OpenSslHandles.h"

class SigningKey {
public:
    // Creates `path` with mode 0600; never replaces an existing file.
    static EvpKey create(const std::string& path, std::string& error);
    // Only an Ed25519 key is accepted.
    static EvpKey load(const std::string& path, std::string& error);
};
