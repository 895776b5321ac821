#pragma once

// Whether a manifest may be loaded, and what trusting it changes. The keys
// trusted are the installation's adopted ones ("manifestKeys", which replace
// the bundle's), else the bundle's LKPublicKey; an installation that accepted
// a signed manifest before ("manifestSigned", or a serial record) never loads
// an unsigned one again. A signed manifest needs one line of its signature
// file that verifies over exactly the bytes received with one trusted key, a
// "serial" not below the highest one accepted before, no past "expires", and
// a "keys", if any, that is a well-formed list. An accepted manifest raises
// the serial record, pins the installation, and hands over to the keys it
// lists when one of them signed it too. Each refusal writes its own line to
// the log. Nothing here throws.

#include <cstdint>
#include <string>
#include <vector>

#include "config/ManifestKeysRecord.h"
#include "config/ManifestPin.h"
#include "config/ManifestSerialRecord.h"
#include "settings/ManifestKeys.h"

class LauncherConfiguration;
class LogFile;

class ManifestTrust {
public:
    // At most this many signature lines are read.
    static constexpr std::size_t kMostSignatures = 16;

    // Reads the data folder's records; logs nothing yet.
    ManifestTrust(const ManifestKeys& bundleKeys, const std::string& dataFolder, LogFile& log);

    // What this installation trusts now: Unsigned, the Keys to check, or
    // Untrusted with the reason.
    const ManifestKeys& keys() const { return mKeys; }

    // The signature file's text (base64, one signature a line) against the
    // body, before it is parsed; kept for the adoption of listed keys.
    bool signatureHolds(const std::string& body, const std::string& signatureText);
    // The parsed manifest's serial, expiry and keys at `now` (seconds since
    // 1970). When all hold: raises the record, pins, adopts listed keys.
    bool freshAndCurrent(const LauncherConfiguration& configuration, int64_t now);

private:
    static ManifestKeys effectiveKeys(const ManifestKeys& bundleKeys, const ManifestKeysRecord& adopted,
                                      bool pinned);
    bool serialHolds(const LauncherConfiguration& configuration) const;
    bool notExpired(const LauncherConfiguration& configuration, int64_t now) const;
    bool keysWellFormed(const LauncherConfiguration& configuration) const;
    // Whether one of the kept signatures verifies with one of `keys`.
    bool signedByOneOf(const std::vector<std::string>& keys) const;
    void record(const LauncherConfiguration& configuration) const;
    void adopt(const std::vector<std::string>& listed) const;

    ManifestSerialRecord mRecord;
    ManifestKeysRecord mAdopted;
    ManifestPin mPin;
    ManifestKeys mKeys;
    LogFile& mLog;
    std::string mBody;
    std::vector<std::string> mSignatures;
};
