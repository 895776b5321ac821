// LzmaUnpacker::unpackFile on arbitrary files, checked against liblzma's
// decoder for the same LZMA-alone stream: what both accept must decode to the
// same bytes, a known size must be met exactly, and nothing but the target
// may appear beside the source.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <lzma.h>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "archive/LzmaUnpacker.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "support/TempDir.h"

namespace {

// Dictionaries are allocated as large as the header asks (up to 4 GiB, unless
// a smaller size is known), and
// under ASan every such allocation is slow; above 1 MiB they measure the
// allocator, not the unpacker (no match can reach further than the output of
// an input of at most a few KiB allows anyway).
constexpr uint32_t kMaxDictionary = 1u << 20;
constexpr size_t kMaxReferenceOutput = 256u << 20;

enum class Reference { Decoded, Rejected, TooLarge };

Reference referenceDecode(const uint8_t* data, size_t size, std::string& out)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) {
        return Reference::Rejected;
    }
    stream.next_in = data;
    stream.avail_in = size;
    uint8_t buffer[65536];
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        ret = lzma_code(&stream, LZMA_FINISH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        if (out.size() > kMaxReferenceOutput) {
            lzma_end(&stream);
            return Reference::TooLarge;
        }
    }
    lzma_end(&stream);
    return ret == LZMA_STREAM_END ? Reference::Decoded : Reference::Rejected;
}

uint64_t littleEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A known size caps what the unpacker allocates; liblzma, which may not
    // cap it, is asked only about small dictionaries.
    bool smallDictionary = true;
    if (size >= 5) {
        const uint32_t dictionary = data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<uint32_t>(data[4]) << 24);
        smallDictionary = dictionary <= kMaxDictionary;
        const bool capped = size >= 13 && littleEndian64(data + 5) <= kMaxDictionary;
        if (!smallDictionary && !capped) {
            return -1;
        }
    }
    TempDir dir;
    const std::string sourcePath = dir.file("runtime.lzma");
    const std::string targetPath = dir.file("runtime.zip");
    fuzzWriteFile(sourcePath, data, size);

    bool result = false;
    {
        LogFile log(dir.file("log.txt"), false, false);
        result = LzmaUnpacker::unpackFile(File(sourcePath), File(targetPath), log);
    }
    const std::string lastLine = fuzzLastLine(fuzzReadFile(dir.file("log.txt")));
    fuzzCheck(result == (lastLine == "Unpack successful"), "result " + std::to_string(result) + " but log says " + lastLine);

    const std::set<std::string> allowed{"runtime.lzma", "runtime.zip", "log.txt"};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        fuzzCheck(allowed.count(entry.path().filename().string()) == 1,
                  "only the target is written, found " + entry.path().string());
    }

    const std::string unpacked = fuzzReadFile(targetPath);
    if (result && size >= 13 && littleEndian64(data + 5) != UINT64_MAX) {
        fuzzCheck(unpacked.size() == littleEndian64(data + 5), "target has the declared size");
    }

    if (!smallDictionary) {
        return 0;
    }
    std::string expected;
    const Reference reference = referenceDecode(data, size, expected);
    if (reference == Reference::Decoded && result) {
        fuzzCheck(unpacked == expected, "same bytes as liblzma (" + std::to_string(unpacked.size()) + " vs " +
                                            std::to_string(expected.size()) + ")");
    }
    if (reference == Reference::Decoded && lastLine != "Can not allocate memory") {
        fuzzCheck(result, "liblzma decodes what the unpacker refused: " + lastLine);
    }
    return 0;
}
