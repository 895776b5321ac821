#pragma once

// Whether a manifest may be loaded for a product that signs its manifests
// (the bundle's LKPublicKey): a valid Ed25519 signature over exactly the bytes
// received, a "serial" not below the highest one accepted before, and no past
// "expires". Each refusal writes its own line to the log; an accepted
// manifest raises the serial record. Nothing here throws.

#include <cstdint>
#include <string>

#include "config/ManifestSerialRecord.h"

class LauncherConfiguration;
class LogFile;

class ManifestTrust {
public:
    ManifestTrust(std::string publicKeyBase64, ManifestSerialRecord record, LogFile& log);

    // The signature file's text (base64) against the body, before it is parsed.
    bool signatureHolds(const std::string& body, const std::string& signatureText) const;
    // The parsed manifest's serial and expiry at `now` (seconds since 1970);
    // raises the record when both hold.
    bool freshAndCurrent(const LauncherConfiguration& configuration, int64_t now) const;

private:
    bool serialHolds(const LauncherConfiguration& configuration) const;
    bool notExpired(const LauncherConfiguration& configuration, int64_t now) const;

    std::string mPublicKeyBase64;
    ManifestSerialRecord mRecord;
    LogFile& mLog;
};
