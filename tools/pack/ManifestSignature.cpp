#include "ManifestSignature.h"

#include <cctype>

#include "archive/Base64.h"
#include "archive/Ed25519.h"

namespace {

// A .sig file ends in a newline; whitespace around the text is no base64.
std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// The raw key: as given, or taken from its DER SubjectPublicKeyInfo, which for
// Ed25519 is always this 12-byte prefix followed by the 32 key bytes.
std::string rawPublicKey(const std::string& key)
{
    static const std::string derPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    if (key.size() == derPrefix.size() + Ed25519::kPublicKeyBytes && key.compare(0, derPrefix.size(), derPrefix) == 0) {
        return key.substr(derPrefix.size());
    }
    return key;
}

} // namespace

bool verifyManifestSignature(const std::string& bytes, const std::string& signatureBase64,
                             const std::string& publicKeyBase64)
{
    std::string signature;
    std::string key;
    return Base64::decode(trimmed(signatureBase64), signature) && Base64::decode(trimmed(publicKeyBase64), key) &&
           Ed25519::verify(rawPublicKey(key), bytes, signature);
}
