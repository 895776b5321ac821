/*
 * Makes and checks Ed25519 signatures with OpenSSL: generate makes a key, sign and publicKeyOf
 * take it, and verify needs only the raw public key, the message and the signature. The methods
 * share no state, and each OpenSSL object sits in a handle, so early returns need no cleanup.
 */
#include "archive/Ed25519.h"

namespace {

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

bool Ed25519::verify(const std::string& publicKey, const std::string& message, const std::string& signature)
{
    if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) {
        return false;
    }
    const EvpKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    const EvpMdContext context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; the whole message then goes to
    // OpenSSL in one call.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // OpenSSL can also answer 0 or a negative number, so the result is compared with 1 and not
    // taken as a truth value.
    return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) ==
           1;
}

EvpKey Ed25519::generate()
{
    const EvpKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
        return EvpKey();
    }
    return EvpKey(key);
}

std::string Ed25519::sign(EVP_PKEY* privateKey, const std::string& message)
{
    const EvpMdContext context(EVP_MD_CTX_new());
    if (privateKey == nullptr || EVP_PKEY_id(privateKey) != EVP_PKEY_ED25519 || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, privateKey) != 1) {
        return std::string();
    }
    std::string signature(kSignatureBytes, '\0');
    size_t length = signature.size();
    // `length` goes in as the room available and comes back as the bytes written.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length, bytesOf(message),
                       message.size()) != 1 ||
        length != kSignatureBytes) {
        return std::string();
    }
    return signature;
}

std::string Ed25519::publicKeyOf(EVP_PKEY* key)
{
    std::string raw(kPublicKeyBytes, '\0');
    size_t length = raw.size();
    // The type is checked because an X25519 key also has 32 raw bytes and would pass the length
    // test.
    if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&raw[0]), &length) != 1 ||
        length != kPublicKeyBytes) {
        return std::string();
    }
    return raw;
}
