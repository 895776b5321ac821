#include "archive/SHA256.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "archive/OpenSslHandles.h"
#include "file/CFile.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;

std::string hex(const unsigned char* bytes, unsigned int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

EvpMdContext startedContext()
{
    EvpMdContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        context.reset();
    }
    return context;
}

std::string finish(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, digest, &length) == 1 ? hex(digest, length) : std::string();
}

} // namespace

std::string SHA256::fromFile(const std::string& path)
{
    const CFile file = openCFile(path, "rb");
    EvpMdContext context = startedContext();
    if (!file || !context) {
        return std::string();
    }
    std::vector<unsigned char> chunk(kReadChunk);
    size_t count = 0;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), chunk.data(), count) != 1) {
            return std::string();
        }
    }
    return std::ferror(file.get()) ? std::string() : finish(context.get());
}

std::string SHA256::of(const std::string& text)
{
    EvpMdContext context = startedContext();
    if (!context || EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) {
        return std::string();
    }
    return finish(context.get());
}
