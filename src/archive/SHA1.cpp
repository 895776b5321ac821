#include "archive/SHA1.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Large reads keep the number of stream calls low. Below the allocator's usual
// mmap threshold, so a small update stays cheap.
constexpr size_t READ_CHUNK = 64 * 1024;

} // namespace

void SHA1::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

SHA1::SHA1()
    : mContext(EVP_MD_CTX_new())
{
    reset();
}

SHA1::~SHA1() = default;

void SHA1::reset()
{
    mFailed = !mContext || EVP_DigestInit_ex(mContext.get(), EVP_sha1(), nullptr) != 1;
}

void SHA1::add(const char* data, size_t length)
{
    if (!mFailed && length > 0) {
        mFailed = EVP_DigestUpdate(mContext.get(), data, length) != 1;
    }
}

void SHA1::update(const std::string& text)
{
    std::istringstream in(text);
    update(in);
}

void SHA1::update(std::istream& in)
{
    if (!in) {
        return;
    }
    std::vector<char> chunk(READ_CHUNK);
    while (in) {
        add(chunk.data(), read(in, chunk.data(), chunk.size()));
    }
}

std::string SHA1::final()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = !mFailed && EVP_DigestFinal_ex(mContext.get(), digest, &length) == 1;
    reset();
    if (!ok) {
        return std::string();
    }
    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hexDigits[digest[i] >> 4];
        text += hexDigits[digest[i] & 0xF];
    }
    return text;
}

std::string SHA1::from_file(const std::string& filename)
{
    std::ifstream in(filename, std::ios::in | std::ios::binary);
    SHA1 digest;
    digest.update(in);
    return digest.final();
}

size_t SHA1::read(std::istream& in, char* target, size_t count)
{
    in.read(target, static_cast<std::streamsize>(count));
    return static_cast<size_t>(in.gcount());
}

std::string sha1(const std::string& text)
{
    SHA1 digest;
    digest.update(text);
    return digest.final();
}
