/*
 * Computes SHA-256 through an EvpDigest, reading files in chunks with C stdio.
 */
#include "archive/SHA256.h"

#include <cstdio>
#include <vector>

#include <openssl/evp.h>

#include "file/CFile.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;

} // namespace

SHA256::SHA256()
    : mDigest(EVP_sha256)
{
}

void SHA256::update(const char* data, size_t length)
{
    mDigest.update(data, length);
}

std::string SHA256::final()
{
    return mDigest.final();
}

std::string SHA256::fromFile(const std::string& path)
{
    const CFile file = openCFile(path, "rb");
    if (!file) {
        return std::string();
    }
    SHA256 digest;
    std::vector<char> chunk(kReadChunk);
    size_t count = 0;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        digest.update(chunk.data(), count);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // Without it, a partly read file would yield the digest of its first part.
    return std::ferror(file.get()) ? std::string() : digest.final();
}

std::string SHA256::of(const std::string& text)
{
    SHA256 digest;
    digest.update(text.data(), text.size());
    return digest.final();
}
