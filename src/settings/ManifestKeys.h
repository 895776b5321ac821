#pragma once

// What a product trusts its manifests by, as its Info.plist (or, later, the
// installation's adopted keys) says: Unsigned (no key was ever named: the
// manifest loads unchecked), Keys (one or more Ed25519 public keys, one of
// which must have signed it), or Untrusted (the keys could not be known: no
// manifest loads, and reason() says why). Whatever could not be read counts
// as Untrusted, never as Unsigned, so a damaged bundle cannot switch the
// check off. Nothing here throws.

#include <cstddef>
#include <string>
#include <vector>

class ManifestKeys {
public:
    enum class State { Unsigned, Keys, Untrusted };

    // The most keys a list in a manifest or the adopted record may hold.
    static constexpr std::size_t kMostListed = 16;

    // Untrusted, with no reason: as before anything was read.
    ManifestKeys();
    static ManifestKeys unsignedProduct();
    static ManifestKeys untrusted(std::string reason);
    // Raw 32-byte keys; none makes it Untrusted.
    static ManifestKeys trusting(std::vector<std::string> keys);

    // One base64 Ed25519 public key (32 raw bytes) into `key`.
    static bool decodeKey(const std::string& text, std::string& key);
    // Base64 keys separated by white space and/or commas: false when there is
    // none, more than `most` (0: no bound), or any that is no key.
    static bool parseList(const std::string& text, std::size_t most, std::vector<std::string>& keys);

    State state() const { return mState; }
    // The raw keys when Keys, else none.
    const std::vector<std::string>& keys() const { return mKeys; }
    // Why no manifest is trusted, when Untrusted.
    const std::string& reason() const { return mReason; }

private:
    ManifestKeys(State state, std::vector<std::string> keys, std::string reason);

    State mState;
    std::vector<std::string> mKeys;
    std::string mReason;
};
