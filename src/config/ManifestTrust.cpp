#include "config/ManifestTrust.h"

#include <ostream>

#include "archive/Base64.h"
#include "archive/Ed25519.h"
#include "config/LauncherConfiguration.h"
#include "config/Rfc3339Time.h"
#include "file/LogFile.h"

ManifestTrust::ManifestTrust(std::string publicKeyBase64, ManifestSerialRecord record, LogFile& log)
    : mPublicKeyBase64(std::move(publicKeyBase64))
    , mRecord(std::move(record))
    , mLog(log)
{
}

bool ManifestTrust::signatureHolds(const std::string& body, const std::string& signatureText) const
{
    std::string publicKey;
    if (!Base64::decode(mPublicKeyBase64, publicKey) || publicKey.size() != Ed25519::kPublicKeyBytes) {
        mLog << "The bundle's LKPublicKey is not a base64 Ed25519 public key: no manifest can be trusted"
             << std::endl;
        return false;
    }
    std::string signature;
    if (!Base64::decode(signatureText, signature) || signature.size() != Ed25519::kSignatureBytes) {
        mLog << "Manifest signature is malformed: " << signatureText.size()
             << " bytes that are no base64 Ed25519 signature" << std::endl;
        return false;
    }
    if (!Ed25519::verify(publicKey, body, signature)) {
        mLog << "Manifest signature is invalid" << std::endl;
        return false;
    }
    mLog << "Manifest signature verified" << std::endl;
    return true;
}

bool ManifestTrust::freshAndCurrent(const LauncherConfiguration& configuration, int64_t now) const
{
    if (!serialHolds(configuration) || !notExpired(configuration, now)) {
        return false;
    }
    if (!mRecord.raiseTo(configuration.mSerial)) {
        // The manifest is sound all the same; the next start compares with
        // the older record.
        mLog << "Cannot record the manifest serial in " << mRecord.path() << std::endl;
    }
    return true;
}

bool ManifestTrust::serialHolds(const LauncherConfiguration& configuration) const
{
    // Without a serial a replayed manifest could not be told from a new one.
    if (!configuration.mHasSerial) {
        mLog << "Manifest has no whole-number serial" << std::endl;
        return false;
    }
    int64_t highest = 0;
    if (mRecord.read(highest) && configuration.mSerial < highest) {
        mLog << "Manifest serial " << configuration.mSerial << " is older than serial " << highest
             << " accepted before" << std::endl;
        return false;
    }
    return true;
}

bool ManifestTrust::notExpired(const LauncherConfiguration& configuration, int64_t now) const
{
    if (configuration.mExpires.empty()) {
        return true;
    }
    int64_t expires = 0;
    if (!Rfc3339Time::parse(configuration.mExpires, expires)) {
        mLog << "Manifest expiry is no RFC 3339 time: " << configuration.mExpires << std::endl;
        return false;
    }
    if (expires <= now) {
        mLog << "Manifest expired at " << configuration.mExpires << std::endl;
        return false;
    }
    return true;
}
