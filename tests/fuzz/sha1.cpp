// SHA-1 against OpenSSL's one-shot digest, with the input cut into random chunks
// fed alternately as strings and as streams; also the reset after final(),
// sha1(), SHA1::from_file and File::getSHA1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <iostream>
#include <sstream>
#include <string>

#include "archive/SHA1.h"
#include "file/File.h"
#include "support/OpenSslSha1.h"
#include "support/TempDir.h"

namespace {

void expectDigest(const std::string& actual, const std::string& expected, const char* what, size_t length)
{
    if (actual != expected) {
        std::cerr << what << ": digest of " << length << " bytes is [" << actual << "], OpenSSL says [" << expected
                  << "]\n";
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool viaFile = provider.ConsumeBool();
    // Chunk lengths and kinds come from the end of the input, their bytes from its front.
    std::string message;
    SHA1 digest;
    while (provider.remaining_bytes() > 0) {
        const size_t length = provider.ConsumeIntegralInRange<size_t>(0, 200);
        const bool asStream = provider.ConsumeBool();
        const std::string chunk = provider.ConsumeBytesAsString(length);
        message += chunk;
        if (asStream) {
            std::istringstream in(chunk);
            digest.update(in);
        } else {
            digest.update(chunk);
        }
    }
    const std::string expected = opensslSha1Hex(message);
    expectDigest(digest.final(), expected, "SHA1 in chunks", message.size());
    // final() resets: the same object now holds the empty message.
    expectDigest(digest.final(), opensslSha1Hex(""), "SHA1 after final()", 0);
    expectDigest(sha1(message), expected, "sha1()", message.size());

    if (viaFile) {
        TempDir dir;
        const std::string path = dir.file("data.bin");
        std::ofstream(path, std::ios::binary).write(message.data(), static_cast<std::streamsize>(message.size()));
        File file(path);
        expectDigest(file.getSHA1(), expected, "File::getSHA1", message.size());
        expectDigest(SHA1::from_file(path), expected, "SHA1::from_file", message.size());
    }
    return 0;
}
