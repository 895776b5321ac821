#pragma once

// One owner per OpenSSL handle kind, so that no path through a digest or a
// signature check has to free anything by hand.

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>

struct EvpMdContextFreer {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EvpKeyFreer {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpKeyContextFreer {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFreer {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};

using EvpMdContext = std::unique_ptr<EVP_MD_CTX, EvpMdContextFreer>;
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFreer>;
using EvpKeyContext = std::unique_ptr<EVP_PKEY_CTX, EvpKeyContextFreer>;
using Bio = std::unique_ptr<BIO, BioFreer>;
