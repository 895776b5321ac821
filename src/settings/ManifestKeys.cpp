/*
 * Builds the three trust states through named factories over a private constructor, and turns key
 * text into raw bytes: parseList() splits a list and decodeKey() judges each piece. The state Keys
 * always comes with at least one key, since trusting() alone creates it and tests for an empty
 * list first.
 */
#include "settings/ManifestKeys.h"

#include <utility>

#include "archive/Base64.h"
#include "archive/Ed25519.h"

ManifestKeys::ManifestKeys()
    : mState(State::Untrusted)
{
}

ManifestKeys::ManifestKeys(State state, std::vector<std::string> keys, std::string reason)
    : mState(state)
    , mKeys(std::move(keys))
    , mReason(std::move(reason))
{
}

ManifestKeys ManifestKeys::unsignedProduct()
{
    return ManifestKeys(State::Unsigned, {}, std::string());
}

ManifestKeys ManifestKeys::untrusted(std::string reason)
{
    return ManifestKeys(State::Untrusted, {}, std::move(reason));
}

ManifestKeys ManifestKeys::trusting(std::vector<std::string> keys)
{
    if (keys.empty()) {
        return untrusted("no key is listed");
    }
    return ManifestKeys(State::Keys, std::move(keys), std::string());
}

bool ManifestKeys::decodeKey(const std::string& text, std::string& key)
{
    // Base64 allows a trailing line end; a key in a list never carries one.
    const bool plain = !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos;
    return plain && Base64::decode(text, key) && key.size() == Ed25519::kPublicKeyBytes;
}

bool ManifestKeys::parseList(const std::string& text, std::size_t most, std::vector<std::string>& keys)
{
    keys.clear();
    const char* const separators = " \t\r\n,";
    for (std::size_t start = text.find_first_not_of(separators); start != std::string::npos;
         start = text.find_first_not_of(separators, start)) {
        // For the last key end is npos: substr() then takes the rest of the text, and the next
        // search from npos finds nothing, which ends the loop.
        const std::size_t end = text.find_first_of(separators, start);
        std::string key;
        // The bound is tested before the key is added: with `most` 2, a valid third key fails the
        // list. Duplicates count too.
        if (!decodeKey(text.substr(start, end - start), key) || (most != 0 && keys.size() == most)) {
            // Keys accepted so far are dropped, so a caller never sees part of a refused list.
            keys.clear();
            return false;
        }
        keys.push_back(std::move(key));
        start = end;
    }
    return !keys.empty();
}
