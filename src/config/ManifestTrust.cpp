/*
 * Decides in two steps whether a manifest is accepted, first on its raw bytes and then on its
 * parsed fields. The constructor settles the trusted keys once. signatureHolds then keeps the body
 * and the decoded signatures, and freshAndCurrent works on them, so it must be called second on
 * the same object. Records are written only after all its checks have passed. Newly adopted keys
 * go to their record alone: mKeys stays as it was until another object is constructed.
 */
#include "config/ManifestTrust.h"

#include <ostream>

#include "archive/Base64.h"
#include "archive/Ed25519.h"
#include "config/LauncherConfiguration.h"
#include "config/Rfc3339Time.h"
#include "file/LogFile.h"

namespace {

// The non-blank lines of a signature file; false past `most` of them.
bool signatureLines(const std::string& text, std::size_t most, std::vector<std::string>& lines)
{
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        const std::size_t last = line.find_last_not_of(" \t\r");
        // A line of blanks alone has no last character to keep, so it is erased from 0 and dropped
        // below. Trimming the end also takes the "\r" of a file with CRLF line ends.
        line.erase(last == std::string::npos ? 0 : last + 1);
        line.erase(0, line.find_first_not_of(" \t"));
        if (!line.empty()) {
            if (lines.size() == most) {
                return false;
            }
            lines.push_back(line);
        }
        start = end + 1;
    }
    return true;
}

} // namespace

ManifestTrust::ManifestTrust(const ManifestKeys& bundleKeys, const std::string& dataFolder, LogFile& log)
    : mRecord(ManifestSerialRecord::inFolder(dataFolder))
    , mAdopted(ManifestKeysRecord::inFolder(dataFolder))
    , mPin(ManifestPin::inFolder(dataFolder))
    , mLog(log)
{
    // Only whether the record can be read counts here; the number itself is not used.
    int64_t serial = 0;
    // Installations from before the pin file show by their serial record.
    const bool pinned = mPin.present() || mRecord.read(serial);
    mKeys = effectiveKeys(bundleKeys, mAdopted, pinned);
}

// The first case that fits decides: bundle keys already untrusted, a damaged adopted record, a
// readable one, an unsigned bundle on a pinned installation, and last the bundle's keys as they
// are. An unsigned bundle beside readable adopted keys therefore still gives those keys, pinned or
// not.
ManifestKeys ManifestTrust::effectiveKeys(const ManifestKeys& bundleKeys, const ManifestKeysRecord& adopted,
                                          bool pinned)
{
    if (bundleKeys.state() == ManifestKeys::State::Untrusted) {
        return bundleKeys;
    }
    std::vector<std::string> keys;
    const ManifestKeysRecord::State state = adopted.read(keys);
    if (state == ManifestKeysRecord::State::Damaged) {
        // Never the bundle's keys instead: they may be the ones retired.
        return ManifestKeys::untrusted("the adopted keys in " + adopted.path() + " cannot be read");
    }
    if (state == ManifestKeysRecord::State::Read) {
        return ManifestKeys::trusting(std::move(keys));
    }
    if (bundleKeys.state() == ManifestKeys::State::Unsigned && pinned) {
        const char* const reason = "this installation accepted signed manifests before, and its Info.plist names no LKPublicKey";
        return ManifestKeys::untrusted(reason);
    }
    return bundleKeys;
}

bool ManifestTrust::signatureHolds(const std::string& body, const std::string& signatureText)
{
    mSignatures.clear();
    std::vector<std::string> lines;
    if (!signatureLines(signatureText, kMostSignatures, lines)) {
        mLog << "Manifest signature file holds more than " << kMostSignatures << " signatures" << std::endl;
        return false;
    }
    // One malformed line refuses the whole file, even when another line would verify.
    for (const std::string& line : lines) {
        std::string signature;
        if (!Base64::decode(line, signature) || signature.size() != Ed25519::kSignatureBytes) {
            mLog << "Manifest signature is malformed: " << line.size()
                 << " bytes that are no base64 Ed25519 signature" << std::endl;
            return false;
        }
        mSignatures.push_back(signature);
    }
    // Kept byte for byte, because freshAndCurrent verifies the same body again with the listed
    // keys. A file without signature lines is refused here too, as signedByOneOf then has nothing
    // to match.
    mBody = body;
    if (!signedByOneOf(mKeys.keys())) {
        mLog << "Manifest signature is invalid" << std::endl;
        mSignatures.clear();
        return false;
    }
    mLog << "Manifest signature verified" << std::endl;
    return true;
}

// A signature line does not say which key made it, so each key is tried with each signature until
// one pair verifies: 2 keys and 3 signatures take at most 6 checks. An empty list on either side
// gives false.
bool ManifestTrust::signedByOneOf(const std::vector<std::string>& keys) const
{
    for (const std::string& key : keys) {
        for (const std::string& signature : mSignatures) {
            if (Ed25519::verify(key, mBody, signature)) {
                return true;
            }
        }
    }
    return false;
}

bool ManifestTrust::freshAndCurrent(const LauncherConfiguration& configuration, int64_t now)
{
    // The checks stop at the first that fails, and all of them come before the first write to a
    // record.
    if (mSignatures.empty() || !serialHolds(configuration) || !notExpired(configuration, now) ||
        !keysWellFormed(configuration)) {
        return false;
    }
    record(configuration);
    if (!configuration.mHasKeys) {
        return true;
    }
    // Proof that the publisher holds one of the keys it hands over to; else
    // the list could lock the installation out.
    if (!signedByOneOf(configuration.mKeys)) {
        mLog << "Manifest keys not adopted: none of the " << configuration.mKeys.size()
             << " keys it lists signed it" << std::endl;
        // Still true: the manifest itself passed, and only the hand-over is left out, so the keys
        // trusted before stay in force.
        return true;
    }
    adopt(configuration.mKeys);
    return true;
}

void ManifestTrust::record(const LauncherConfiguration& configuration) const
{
    // The manifest is sound all the same when a record cannot be written; the
    // next start compares with the older record.
    if (!mRecord.raiseTo(configuration.mSerial)) {
        mLog << "Cannot record the manifest serial in " << mRecord.path() << std::endl;
    }
    // Tried even when the serial could not be written, since the constructor takes either record
    // as a sign of a pinned installation.
    if (!mPin.pin()) {
        mLog << "Cannot record that this installation accepts signed manifests only in " << mPin.path()
             << std::endl;
    }
}

void ManifestTrust::adopt(const std::vector<std::string>& listed) const
{
    std::vector<std::string> adopted;
    // A manifest that lists the keys already adopted causes no write and no log line. The
    // comparison includes the order, so the same keys in another order are written again.
    if (mAdopted.read(adopted) == ManifestKeysRecord::State::Read && adopted == listed) {
        return;
    }
    if (!mAdopted.write(listed)) {
        mLog << "Cannot record the adopted manifest keys in " << mAdopted.path() << std::endl;
        return;
    }
    mLog << "Manifest keys adopted: " << listed.size() << (listed.size() == 1 ? " key" : " keys")
         << " trusted from now on" << std::endl;
}

bool ManifestTrust::serialHolds(const LauncherConfiguration& configuration) const
{
    if (configuration.mSerialOutOfRange) {
        mLog << "Manifest serial is out of range: a serial is a whole number from 0 to "
             << ManifestSerialRecord::kHighest << std::endl;
        return false;
    }
    // Without a serial a replayed manifest could not be told from a new one.
    if (!configuration.mHasSerial) {
        mLog << "Manifest has no whole-number serial" << std::endl;
        return false;
    }
    int64_t highest = 0;
    // With 41 recorded, 40 is refused while 41 and 42 pass, so the current manifest can be loaded
    // again. Without a readable record the comparison is skipped.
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
    // The expiry second itself is already too late: with an expiry of 1000, 999 passes and 1000
    // does not.
    if (expires <= now) {
        mLog << "Manifest expired at " << configuration.mExpires << std::endl;
        return false;
    }
    return true;
}

// Half a hand-over is worse than none: a list that is there but unusable
// refuses the whole manifest, so the publisher sees the slip at once.
bool ManifestTrust::keysWellFormed(const LauncherConfiguration& configuration) const
{
    // A manifest without "keys" passes. Once this check holds, mHasKeys means at least one key,
    // which freshAndCurrent relies on.
    if (configuration.mHasKeys && configuration.mKeys.empty()) {
        mLog << "Manifest keys are malformed: \"keys\" must list 1 to " << ManifestKeys::kMostListed
             << " base64 Ed25519 public keys" << std::endl;
        return false;
    }
    return true;
}
