/*
 * Feeds all input into one EvpDigest: strings are wrapped in a stream, streams are read in chunks,
 * and both end in the update that takes a pointer and a length.
 */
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

SHA1::SHA1()
    : mDigest(EVP_sha1)
{
}

void SHA1::reset()
{
    mDigest.reset();
}

void SHA1::update(const char* data, size_t length)
{
    mDigest.update(data, length);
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
        // The final short read sets the stream's fail state and so ends the loop, yet its bytes
        // still count: 100 KiB arrive as 65536 and then 36864 bytes.
        update(chunk.data(), read(in, chunk.data(), chunk.size()));
    }
}

std::string SHA1::final()
{
    return mDigest.final();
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
