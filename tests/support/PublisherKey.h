#pragma once

// A publisher's Ed25519 key pair made by the openssl command-line tool, with
// its public key and signatures in base64 as Python's base64 module writes
// them: a reference independent of the system's own signing code.
// Failures show as empty strings (and a failed ASSERT in the test that made it).

#include <string>

#include "support/TempDir.h"

class PublisherKey {
public:
    PublisherKey();

    // The PEM private key file.
    const std::string& privateKeyPath() const { return mPrivateKey; }
    // What LKPublicKey holds: base64 of the 32 raw public-key bytes.
    const std::string& publicKeyBase64() const { return mPublicKey; }
    // base64 of the 64-byte signature over exactly `message`.
    std::string sign(const std::string& message) const;

    // A plist dict with these string entries (key, value pairs), XML or binary,
    // written by Python's plistlib.
    static std::string plist(const std::string& path, const std::string& entriesJson, bool binary);

private:
    TempDir mDir;
    std::string mPrivateKey;
    std::string mPublicKey;
};
