#include "ManifestSignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <vector>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const std::size_t kRawKeySize = 32;
const std::size_t kSignatureSize = 64;

// Strict base64: whitespace around it is dropped (a .sig file ends in a
// newline), anything else that is no base64 fails.
bool decodeBase64(std::string text, std::vector<unsigned char>& bytes)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.erase(text.begin());
    }
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    bytes.assign(text.size() / 4 * 3, 0);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(length);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    bytes.resize(size);
    return true;
}

std::unique_ptr<EVP_PKEY, KeyFree> publicKey(const std::vector<unsigned char>& key)
{
    if (key.size() == kRawKeySize) {
        return std::unique_ptr<EVP_PKEY, KeyFree>(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    }
    const unsigned char* cursor = key.data();
    std::unique_ptr<EVP_PKEY, KeyFree> parsed(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key.size())));
    if (!parsed || EVP_PKEY_id(parsed.get()) != EVP_PKEY_ED25519) {
        return nullptr;
    }
    return parsed;
}

} // namespace

bool verifyManifestSignature(const std::string& bytes, const std::string& signatureBase64,
                             const std::string& publicKeyBase64)
{
    std::vector<unsigned char> signature;
    std::vector<unsigned char> keyBytes;
    if (!decodeBase64(signatureBase64, signature) || signature.size() != kSignatureSize ||
        !decodeBase64(publicKeyBase64, keyBytes)) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, KeyFree> key = publicKey(keyBytes);
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}
