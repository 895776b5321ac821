#pragma once

// The check of a signed manifest: the Ed25519 signature (base64, as
// launcher.json.sig holds it) over the manifest's exact bytes, against the
// publisher's public key (base64: the raw 32-byte key, or its DER
// SubjectPublicKeyInfo). Failures: false, for a key or signature that does
// not decode as well as for one that does not match.

#include <string>

bool verifyManifestSignature(const std::string& bytes, const std::string& signatureBase64,
                             const std::string& publicKeyBase64);
