/*
 * Feeds data to an OpenSSL digest and gives the result as hex. A failed step sets mFailed, after
 * which update does nothing and final returns an empty text; reset starts over.
 */
#include "archive/EvpDigest.h"

#include <openssl/evp.h>

void EvpDigest::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

EvpDigest::EvpDigest(Algorithm algorithm)
    : mAlgorithm(algorithm)
    , mContext(EVP_MD_CTX_new())
{
    reset();
}

EvpDigest::~EvpDigest() = default;

void EvpDigest::reset()
{
    mFailed = !mContext || EVP_DigestInit_ex(mContext.get(), mAlgorithm(), nullptr) != 1;
}

void EvpDigest::update(const char* data, size_t length)
{
    if (!mFailed && length > 0) {
        mFailed = EVP_DigestUpdate(mContext.get(), data, length) != 1;
    }
}

std::string EvpDigest::final()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = !mFailed && EVP_DigestFinal_ex(mContext.get(), digest, &length) == 1;
    // Done before the result is judged, so the object starts afresh after a failure too.
    reset();
    if (!ok) {
        return std::string();
    }
    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA5 becomes "a5".
        text += hexDigits[digest[i] >> 4];
        text += hexDigits[digest[i] & 0xF];
    }
    return text;
}
