#pragma once

// The check of a signed manifest: launcher.json.sig holds base64 Ed25519
// signatures over the manifest's exact bytes, one a line (blank lines are
// ignored; more than kMaxLines lines make the file malformed). The signature
// holds when any line verifies with any of the trusted raw public keys.
// Failures: false, for a file that is malformed as well as for one no line
// of which verifies.

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t kMaxSignatureLines = 16;

bool verifyManifestSignature(const std::string& bytes, const std::string& signatureFile,
                             const std::vector<std::string>& rawPublicKeys);
