/*
 * Splits a list of base64 keys at separators, decodes each entry and keeps it only at the exact
 * length of a raw Ed25519 key. The keys gather in a local list that reaches the caller once the
 * whole input has passed, so a failed parse leaves the caller's list as it was.
 */
#include "PublisherKeys.h"

#include <algorithm>

#include "archive/Base64.h"
#include "archive/Ed25519.h"

namespace {

bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A DER SubjectPublicKeyInfo of Ed25519 is always this 12-byte prefix
// followed by the 32 key bytes.
std::string withoutDerPrefix(const std::string& key)
{
    static const std::string derPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    // Both length and prefix must match: 12 + 32 = 44 bytes become 32. Anything else passes
    // unchanged and is left to the caller's length check.
    if (key.size() == derPrefix.size() + Ed25519::kPublicKeyBytes && key.compare(0, derPrefix.size(), derPrefix) == 0) {
        return key.substr(derPrefix.size());
    }
    return key;
}

} // namespace

bool PublisherKeys::parse(const std::string& list, std::vector<std::string>& rawKeys, Der der)
{
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < list.size()) {
        if (isSeparator(list[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < list.size() && !isSeparator(list[end])) {
            ++end;
        }
        std::string key;
        if (!Base64::decode(list.substr(start, end - start), key)) {
            return false;
        }
        if (der == Der::Accepted) {
            key = withoutDerPrefix(key);
        }
        if (key.size() != Ed25519::kPublicKeyBytes) {
            return false;
        }
        keys.push_back(key);
        start = end;
    }
    // A list of separators alone, such as " , ", gets here without a key and fails like an empty
    // one.
    if (keys.empty()) {
        return false;
    }
    rawKeys = keys;
    return true;
}

bool PublisherKeys::contains(const std::vector<std::string>& rawKeys, const std::string& rawKey)
{
    return !rawKey.empty() && std::find(rawKeys.begin(), rawKeys.end(), rawKey) != rawKeys.end();
}
