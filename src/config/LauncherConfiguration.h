#pragma once

// The manifest's values and the update decisions drawn from them. Building one
// fetches and parses the manifest; mLoaded says whether that worked, and the
// nine strings stay empty when it did not. Nothing here throws or shows
// anything to the user; the decisions write their verdicts to the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "http/HTTPConnectionShare.h"
#include "http/HTTPRequest.h"

class LogFile;
class ManifestTrust;
class Platform;
class Settings;
struct RunDecisions;

class LauncherConfiguration {
public:
    // Lets another thread end the fetches: `attach` is given each request
    // before it is sent and answers whether to send it (false: the fetch was
    // ended before); `detach` follows once the request is over. Either may be empty.
    struct FetchHooks {
        std::function<bool(HTTPRequest&)> attach;
        std::function<void()> detach;
    };

    // Blocks while the manifest at settings.mManifestUrl is fetched: 3 tries
    // when no runtime is installed, else 1. When the installation trusts keys
    // (ManifestTrust: the adopted ones, else the bundle's), the signature at
    // the same URL + ".sig" is fetched with as many tries, and the manifest
    // loads only when ManifestTrust accepts it; all of it within
    // decisions.manifestWaitMs when that is set. When it can trust none,
    // nothing is fetched and nothing loads. The log, the settings, the
    // decisions and the platform must outlive this object.
    LauncherConfiguration(Platform* platform, Settings& settings, const RunDecisions& decisions, LogFile& log,
                          FetchHooks hooks = {});
    LauncherConfiguration(const LauncherConfiguration&) = delete;
    LauncherConfiguration& operator=(const LauncherConfiguration&) = delete;

    // Each of the three logs its verdict every time it is asked. On macOS the
    // native launcher is outdated when its digest is not the manifest's, and
    // also when the manifest names an index and the installed bundle is not
    // what it lists (see bundleDiffersFromIndex).
    bool shouldUpdateNativeLauncher();
    // Never on macOS; never when the manifest names no runtime version.
    bool shouldUpdateJavaRuntime();
    bool shouldUpdateJavaLauncher();
    // A launcher jar and a runtime are installed; logs nothing.
    // What canRunWithoutConfig answers, before any configuration is built.
    static bool installedPartsSuffice(const Settings& settings);
    bool canRunWithoutConfig() const;
    // Without a manifest: canRunWithoutConfig(). Otherwise the three decisions
    // in order, stopping at the first that holds.
    bool needsUpdate();
    // The manifest (or its signature) had not come when decisions.manifestWaitMs was up.
    bool ranOutOfTime() const { return mRanOutOfTime; }
    // The index the manifest names, fetched once (its size bounds the body,
    // its SHA-256 is checked, and it must index the manifest's package);
    // nullptr when none is named or it could not be had, with a log line.
    // An index handed over by the launcher (HandedOverIndex) is taken
    // instead of a fetch when it is byte for byte the one the manifest names.
    const BundleIndex* manifestIndex();
    // Leaves the index manifestIndex() fetched and checked for the updater
    // this start hands over to; nothing when it fetched none.
    void handOverCheckedIndex() const;
    // The bytes of the index manifestIndex() fetched and checked; "" when it
    // fetched none (yet) or could not have it.
    const std::string& checkedIndexText() const { return mManifestIndexText; }

    bool mLoaded;
    std::string mAppHash;
    std::string mAppLink;
    std::string mDownloadHash;
    std::string mRuntimeVersion;
    std::string mRuntimeUrl;
    std::string mRuntimeHash;
    std::string mLauncherUrl;
    std::string mLauncherLzmaHash;
    std::string mLauncherHash;
    // Byte sizes of the three downloads ("appsize", the runtime's and the
    // jar's "size"); 0 where the manifest gives none or no whole number.
    uint64_t mAppSize;
    uint64_t mRuntimeSize;
    uint64_t mLauncherSize;
    // SHA-256 of the three downloads beside their SHA-1 ("downloadsha256" and
    // the runtime's and the jar's "sha256"); "" where the manifest gives none.
    std::string mDownloadSha256;
    std::string mRuntimeSha256;
    std::string mLauncherLzmaSha256;
    // The native package's index ("index" under the platform's object, with
    // "url", "size" and "sha256"); "" and 0 where the manifest names none or
    // mistypes a value.
    std::string mIndexUrl;
    uint64_t mIndexSize = 0;
    std::string mIndexSha256;
    // The top-level "serial" (mHasSerial false when absent, no whole number
    // or outside 0 to 2^53; mSerialOutOfRange when a whole number outside)
    // and "expires" (RFC 3339, "" when absent).
    int64_t mSerial;
    bool mHasSerial;
    bool mSerialOutOfRange;
    std::string mExpires;
    // The top-level "keys": mHasKeys when present; mKeys the raw 32-byte keys
    // when it is a list of 1 to 16 base64 Ed25519 keys, else empty.
    bool mHasKeys;
    std::vector<std::string> mKeys;
    LogFile& mLog;
    // Only read.
    Settings& mSettings;
    // Only read; repair makes a current native launcher outdated.
    const RunDecisions& mDecisions;
    Platform* mPlatform;

private:
    // When the manifest and its signature must have come, if ever.
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
    bool mRanOutOfTime = false;
    bool deadlinePassed() const;
    const FetchHooks mHooks;
    // The manifest, its signature and the index come one after another from
    // one server: one connection, one TLS handshake, where it is kept alive.
    HTTPConnectionShare mConnections;
    // The manifest's tries, which its index gets too.
    int mTries = 1;
    // Asked once per run: the answer may cost a fetch and a read of the bundle.
    std::optional<bool> mBundleDiffers;
    std::optional<BundleIndex> mManifestIndex;
    std::string mManifestIndexText;
    bool mManifestIndexFetched = false;
    // The last try's body; `answered` says whether it came with a status below
    // 400. `maximumBody`, when not 0, bounds the body.
    std::string fetch(const std::string& what, const std::string& url, int tries, bool& answered,
                      uint64_t maximumBody = 0);
    // Whether the installed bundle is not what the manifest's index lists:
    // false at once when the record of the installed index is that index;
    // otherwise the record's entries, or without one the installed files,
    // are compared with the fetched index. A match makes the record that
    // index. An index that cannot be had leaves the launcher's digest to
    // decide (false).
    bool bundleDiffersFromIndex();
    bool decideBundleAgainstIndex();
    // Exactly the manifest's index by size and SHA-256.
    bool isManifestIndex(const std::string& text) const;
    // Reads a text that isManifestIndex and keeps it, when it indexes the manifest's package.
    const BundleIndex* adoptIndex(const std::string& text);
    bool loadSigned(ManifestTrust& trust, const std::string& url, int tries, const std::string& body);
};
