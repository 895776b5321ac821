/*
 * Fetches the manifest while the object is being built, checks its signature when keys are
 * trusted, and later compares its values with the settings to decide what needs updating. The
 * constructor gets the body through fetch and either parses it at once or passes it to loadSigned;
 * mLoaded keeps the outcome for needsUpdate. The native decision can go beyond digests: it asks
 * manifestIndex for the index and compares that with the installed bundle. handOverCheckedIndex
 * has something to pass on only after manifestIndex has succeeded. A deadline set before the first
 * fetch bounds every request made here, the index's included.
 */
#include "config/LauncherConfiguration.h"

#include <strings.h>

#include <ctime>
#include <ostream>
#include <utility>

#include "archive/SHA256.h"
#include "config/HandedOverIndex.h"
#include "config/InstalledBundle.h"
#include "config/JsonParser.h"
#include "config/ManifestTrust.h"
#include "file/LogFile.h"
#include "http/HTTPRequest.h"
#include "os/ReplacingWrite.h"
#include "platform/Platform.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, const RunDecisions& decisions,
                                             LogFile& log, FetchHooks hooks)
    : mLoaded(false)
    , mAppSize(0)
    , mRuntimeSize(0)
    , mLauncherSize(0)
    , mSerial(0)
    , mHasSerial(false)
    , mSerialOutOfRange(false)
    , mHasKeys(false)
    , mLog(log)
    , mSettings(settings)
    , mDecisions(decisions)
    , mPlatform(platform)
    , mHooks(std::move(hooks))
{
    // Without an installed runtime there is nothing to fall back on, so the
    // manifest is worth more patience.
    mTries = mSettings.mJavaVersion.empty() ? 3 : 1;
    const int tries = mTries;
    const std::string url = mSettings.mManifestUrl;
    mLog << "LauncherConfiguration from: " << url << std::endl;
    // Allowed for a private mirror that has no certificate; an https address
    // is never followed to plain http.
    if (strncasecmp(url.c_str(), "http://", 7) == 0) {
        mLog << "Warning: the manifest address is plain http; nothing protects what it serves" << std::endl;
    }

    // Built before any fetch, because the state of the keys decides whether to fetch at all and
    // whether the body needs a signature.
    ManifestTrust trust(mSettings.mManifestKeys, mPlatform->getAppDataFolder(), mLog);
    if (trust.keys().state() == ManifestKeys::State::Untrusted) {
        // Nothing fetched could be loaded: the offline rules apply.
        mLog << "No manifest is trusted: " << trust.keys().reason() << std::endl;
        return;
    }

    // As before signatures: whatever body the last try brought is read, an
    // error page included (it is no JSON object).
    bool answered = false;
    // The clock starts once, so the requests share one budget: with 5000 ms allowed and 4000 spent
    // on the manifest, 1000 remain for its signature. Without a positive wait mDeadline stays
    // empty and deadlinePassed answers false.
    if (mDecisions.manifestWaitMs > 0) {
        mDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mDecisions.manifestWaitMs);
    }
    const std::string body = fetch("Manifest", url, tries, answered);
    // Both conditions count: a body that arrived is used even if the deadline has passed since,
    // and an empty body before the deadline is an ordinary failed download.
    if (body.empty() && deadlinePassed()) {
        mRanOutOfTime = true;
        mLog << (canRunWithoutConfig() ? "Manifest not received in time, starting the installed version"
                                       : "Manifest not received in time")
             << std::endl;
    }
    if (body.empty()) {
        mLog << "Failed to download config file" << std::endl;
        return;
    }
    if (trust.keys().state() == ManifestKeys::State::Unsigned) {
        mLog << "Manifest is not signed" << std::endl;
        mLoaded = JsonParser::parseLauncherConfiguration(body, *this, mSettings, *mPlatform);
        return;
    }
    mLoaded = loadSigned(trust, url, tries, body);
    // A manifest that loaded is not late, even when the deadline passed while it was being
    // checked.
    mRanOutOfTime = !mLoaded && deadlinePassed();
}

// The steady clock keeps a change of the system time from moving the deadline.
bool LauncherConfiguration::deadlinePassed() const
{
    return mDeadline && std::chrono::steady_clock::now() >= *mDeadline;
}

// Each failed attempt is logged with its cause, an HTTP error answer too.
std::string LauncherConfiguration::fetch(const std::string& what, const std::string& url, int tries, bool& answered,
                                         uint64_t maximumBody)
{
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(tries);
    request.setConnectionShare(mConnections);
    if (maximumBody > 0) {
        request.setMaximumBodySize(maximumBody);
    }
    if (mDeadline) {
        request.setDeadline(*mDeadline);
    }
    // The callback holds references to what and url; both are the caller's and outlive the
    // request, which is local to this call.
    request.setOnAttemptFailed([this, &what, &url, tries](int attempt, const std::string& reason) {
        mLog << what << " download attempt " << attempt << " of " << tries << " for " << url << " failed: " << reason
             << std::endl;
    });
    // Without an attach hook the request is sent. detach runs even after attach answered false, so
    // a hook must cope with that order.
    const bool sending = !mHooks.attach || mHooks.attach(request);
    if (sending) {
        request.send();
    }
    if (mHooks.detach) {
        mHooks.detach();
    }
    const HTTPResponse& response = request.getResponse();
    const bool completed = response.getStatus() == HTTPResponse::StatusCompleted;
    // An HTTP error is a completed transfer, so it is logged from the response: a 404 leaves
    // answered false, yet its body is still returned and the caller must decide whether to use it.
    if (completed && response.getResponseCode() >= 400) {
        mLog << what << " download attempt " << response.getDownloadTries() << " of " << tries << " for " << url
             << " failed: HTTP " << response.getResponseCode() << std::endl;
    }
    answered = sending && completed && response.getResponseCode() < 400;
    return sending ? response.getBody() : std::string();
}

// The signature is checked over the bytes as received, before any of them is
// parsed; a refused manifest leaves no value behind, so the offline rules apply.
bool LauncherConfiguration::loadSigned(ManifestTrust& trust, const std::string& url, int tries,
                                       const std::string& body)
{
    bool answered = false;
    const std::string fetched = fetch("Manifest signature", url + ".sig", tries, answered);
    // An error page is no signature either.
    const std::string signature = answered ? fetched : std::string();
    if (signature.empty()) {
        mLog << "Manifest signature is missing: " << url << ".sig" << std::endl;
        return false;
    }
    if (!trust.signatureHolds(body, signature)) {
        return false;
    }
    // Parsing has to come first, because freshAndCurrent judges the values now held in this
    // object.
    if (JsonParser::parseLauncherConfiguration(body, *this, mSettings, *mPlatform) &&
        trust.freshAndCurrent(*this, static_cast<int64_t>(std::time(nullptr)))) {
        return true;
    }
    // The parse may have filled the members before freshAndCurrent refused them; clearing keeps
    // later decisions from comparing against a refused manifest.
    JsonParser::clearManifestValues(*this);
    return false;
}

// Differing digests settle the matter without touching the index. Equal ones are enough only when
// no repair is wanted and the bundle matches the index; repair is tested first, so it costs no
// index fetch.
bool LauncherConfiguration::shouldUpdateNativeLauncher()
{
    if (mSettings.mApplicationHash == mAppHash) {
        if (mDecisions.repair) {
            mLog << "Native launcher is current, but its runtime could not start: installing it again" << std::endl;
            return true;
        }
        if (!bundleDiffersFromIndex()) {
            mLog << "Native launcher is current" << std::endl;
            return false;
        }
    }
    mLog << "Native update needed" << std::endl;
    return true;
}

bool LauncherConfiguration::bundleDiffersFromIndex()
{
    // The index describes the macOS bundle; without one the digest decides, as before indexes.
    if (!mPlatform->isOSX() || mIndexUrl.empty()) {
        return false;
    }
    // The optional tells "not asked yet" from a stored false, so a matching bundle is not compared
    // again either.
    if (!mBundleDiffers) {
        mBundleDiffers = decideBundleAgainstIndex();
    }
    return *mBundleDiffers;
}

bool LauncherConfiguration::decideBundleAgainstIndex()
{
    const std::string dataFolder = mPlatform->getAppDataFolder();
    const std::string recordText = InstalledBundle::readRecord(dataFolder);
    // The cheapest test comes first: when the stored text hashes to the digest the manifest names,
    // no fetch and no reading of the bundle is needed.
    if (!recordText.empty() && SHA256::of(recordText) == mIndexSha256) {
        mLog << "The installed bundle is the one the manifest's index lists" << std::endl;
        return false;
    }
    // The caller has already found the digests equal, so false here means the launcher counts as
    // current.
    const BundleIndex* const index = manifestIndex();
    if (index == nullptr) {
        mLog << "Without the manifest's index, the native launcher's digest decides" << std::endl;
        return false;
    }
    BundleIndex record;
    std::string error;
    // A record that does not parse is treated like a missing one: the installed files are compared
    // instead.
    const bool hasRecord = !recordText.empty() && record.parse(recordText, error);
    if (!recordText.empty() && !hasRecord) {
        mLog << "The record of the installed index does not read: " << error << std::endl;
    }
    // Without a record (an installation made before indexes, or one whose
    // record went) the installed files are read once; a match is recorded,
    // so that later starts need not read them again.
    const std::string difference = hasRecord
                                       ? InstalledBundle::differenceOfRecord(record, *index)
                                       : InstalledBundle::differenceOnDisk(mSettings.mAppDirectory + "/..", *index);
    if (!difference.empty()) {
        mLog << "The installed bundle differs from the manifest's index: " << difference << std::endl;
        return true;
    }
    // The text is stored exactly as received, because the next start hashes it against
    // mIndexSha256. If the write fails, the verdict stands and only the comparison has to be
    // repeated.
    if (ReplacingWrite::replaceWith(InstalledBundle::recordPath(dataFolder), mManifestIndexText)) {
        mLog << "The installed bundle is what the manifest's index lists; kept that index" << std::endl;
    } else {
        mLog << "The installed bundle is what the manifest's index lists; could not keep that index" << std::endl;
    }
    return false;
}

// The pointer leads into mManifestIndex, so it must not be used after this object is gone.
const BundleIndex* LauncherConfiguration::manifestIndex()
{
    if (mManifestIndexFetched || mIndexUrl.empty()) {
        return mManifestIndex ? &*mManifestIndex : nullptr;
    }
    // Set before the attempt, so a failure is remembered too and later calls return nullptr
    // without another download.
    mManifestIndexFetched = true;
    // Zero must be refused here, since fetch would take it to mean that no bound is wanted.
    if (mIndexSize == 0 || mIndexSize > HTTPRequest::kMaximumMemoryBody) {
        mLog << "The manifest's index has no size up to " << HTTPRequest::kMaximumMemoryBody << " bytes" << std::endl;
        return nullptr;
    }
    // What the launcher handed over counts only as the very bytes this
    // manifest names; anything else is fetched as if nothing had been handed over.
    const std::string handedOver = HandedOverIndex::take(mPlatform->getAppDataFolder());
    if (isManifestIndex(handedOver)) {
        mLog << "Took the manifest's index that the launcher fetched and checked" << std::endl;
        return adoptIndex(handedOver);
    }
    if (!handedOver.empty()) {
        mLog << "The index handed over is not the manifest's; fetching it" << std::endl;
    }
    bool answered = false;
    // The size serves as the upper bound here and as the exact length in isManifestIndex: with
    // 2000 named, a body of 1999 bytes is refused as well.
    const std::string body = fetch("Index", mIndexUrl, mTries, answered, mIndexSize);
    if (!answered || !isManifestIndex(body)) {
        mLog << "Could not download the manifest's index with its size and SHA-256" << std::endl;
        return nullptr;
    }
    return adoptIndex(body);
}

// The length is compared before hashing, so a text of the wrong size costs no digest.
bool LauncherConfiguration::isManifestIndex(const std::string& text) const
{
    return !text.empty() && text.size() == mIndexSize && SHA256::of(text) == mIndexSha256;
}

// Works on a local index and sets both members only after every check has passed, so
// checkedIndexText stays empty for a refused text. The package digest is compared only when the
// manifest gives one.
const BundleIndex* LauncherConfiguration::adoptIndex(const std::string& text)
{
    BundleIndex index;
    std::string error;
    if (!index.parse(text, error)) {
        mLog << "The manifest's index does not read: " << error << std::endl;
        return nullptr;
    }
    if (!mDownloadSha256.empty() && index.packageSha256() != mDownloadSha256) {
        mLog << "The manifest's index is not of the native package it names" << std::endl;
        return nullptr;
    }
    mManifestIndexText = text;
    mManifestIndex = std::move(index);
    return &*mManifestIndex;
}

// Does not fetch by itself: manifestIndex must have been called before. A failed write costs the
// updater a download, nothing more.
void LauncherConfiguration::handOverCheckedIndex() const
{
    if (mManifestIndexText.empty()) {
        return;
    }
    if (HandedOverIndex::write(mPlatform->getAppDataFolder(), mManifestIndexText)) {
        mLog << "Handing the manifest's checked index over to the updater" << std::endl;
    } else {
        mLog << "Could not hand the manifest's index over; the updater fetches it" << std::endl;
    }
}

// With no runtime installed mJavaVersion is empty and differs from whatever version the manifest
// names, so the answer is true.
bool LauncherConfiguration::shouldUpdateJavaRuntime()
{
    if (mPlatform->isOSX() || mRuntimeVersion.empty()) {
        return false;
    }
    // Equality only: any other version, older or newer, is replaced.
    const bool outdated = mRuntimeVersion != mSettings.mJavaVersion;
    if (outdated) {
        mLog << "We need to update the java runtime!" << std::endl;
        mLog << "Java version: \"" << mRuntimeVersion << "\"\n";
        mLog << "Current Java version: \"" << mSettings.mJavaVersion << "\"\n";
    }
    return outdated;
}

// Without a digest from the manifest there is nothing to compare, so the jar is kept. The
// comparison is exact, letter case included.
bool LauncherConfiguration::shouldUpdateJavaLauncher()
{
    const bool outdated = !mLauncherHash.empty() && mLauncherHash != mSettings.mJavaLauncherHash;
    if (outdated) {
        mLog << "We need to update the java launcher!" << std::endl;
    } else {
        mLog << "Java launcher is current: " << mLauncherHash << "(" << mSettings.mJavaLauncherHash << ")"
             << std::endl;
    }
    return outdated;
}

// Judges by the values in the settings alone; no file is looked at.
bool LauncherConfiguration::installedPartsSuffice(const Settings& settings)
{
    return !settings.mJavaLauncherHash.empty() && !settings.mJavaVersion.empty();
}

bool LauncherConfiguration::canRunWithoutConfig() const
{
    return installedPartsSuffice(mSettings);
}

// When the native launcher is outdated, the two Java decisions are neither asked nor logged. The
// first decision may block on the index download.
bool LauncherConfiguration::needsUpdate()
{
    if (!mLoaded) {
        return canRunWithoutConfig();
    }
    return shouldUpdateNativeLauncher() || shouldUpdateJavaRuntime() || shouldUpdateJavaLauncher();
}
