// larkspire-pack lzma IN OUT: LZMA-alone with the size known up front and no
// end mark, as the updater's unpacker and xz --format=lzma read it.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "LzmaEnc.h"

#include "PackCommand.h"
#include "PendingFile.h"
#include "StepProgress.h"
#include "archive/FileSeqInStream.h"
#include "archive/FileSeqOutStream.h"
#include "archive/LzmaAllocator.h"

namespace {

// Lets unique_ptr own the SDK's opaque encoder, which must be released with the allocator it was
// made with. The deleter is not run for null, so a failed creation needs no special case.
struct EncoderDestroyer {
    void operator()(void* encoder) const
    {
        LzmaEnc_Destroy(encoder, LzmaAllocator::defaultAllocator(), LzmaAllocator::defaultAllocator());
    }
};
using EncoderHandle = std::unique_ptr<void, EncoderDestroyer>;

// Returns the failure status so that a caller can report and return in one statement; the usage
// error ignores it and returns kBadCommandLine.
int fail(const std::string& message)
{
    std::cerr << "larkspire-pack lzma: " << message << "\n";
    return 1;
}

// The SDK's default level; the dictionary shrinks to fit small inputs, which
// also bounds what the decoder must allocate.
bool configure(CLzmaEncHandle encoder, std::uint64_t inputSize)
{
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    // The field has 32 bits, so larger sizes are capped: a plain cast would turn an input of
    // 4294967296 bytes into 0.
    properties.reduceSize = inputSize < 0xFFFFFFFFu ? static_cast<UInt32>(inputSize) : 0xFFFFFFFFu;
    return LzmaEnc_SetProps(encoder, &properties) == SZ_OK;
}

// Needs an encoder that configure() has already set up, since the properties written are its
// settings, and must come before the compressed data, as a decoder reads the header first.
bool writeHeader(CLzmaEncHandle encoder, std::uint64_t inputSize, ISeqOutStream* out)
{
    Byte header[LZMA_PROPS_SIZE + 8];
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(encoder, header, &propertiesSize) != SZ_OK || propertiesSize != LZMA_PROPS_SIZE) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first, whatever the host's byte order: a size of 1000 (0x3E8) is stored as
        // E8 03 and six zero bytes.
        header[LZMA_PROPS_SIZE + i] = static_cast<Byte>(inputSize >> (8 * i));
    }
    // Write() returns how many bytes it took, so a short count is a failure.
    return out->Write(out, header, sizeof header) == sizeof header;
}

int runLzma(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        fail("usage: larkspire-pack lzma IN OUT");
        return kBadCommandLine;
    }
    const std::string& inputPath = arguments[0];
    const std::string& outputPath = arguments[1];

    FileSeqInStream input;
    if (!input.open(inputPath)) {
        return fail("cannot open " + inputPath + ": " + std::strerror(errno));
    }
    std::uint64_t inputSize = 0;
    // The size goes into the header before any data is compressed, so the input must be one whose
    // size is known beforehand, which a pipe's is not.
    if (!input.regularFileSize(inputSize)) {
        return fail(inputPath + " is not a regular file");
    }
    // The data goes to a temporary path, and commit() is the last step, after the size check.
    // Being declared before `output`, this object is destroyed after it.
    PendingFile pending(outputPath);
    FileSeqOutStream output;
    if (!pending.isReady() || !output.open(pending.temporaryPath())) {
        return fail("cannot create " + outputPath + ": " + std::strerror(errno));
    }

    const EncoderHandle encoder(LzmaEnc_Create(LzmaAllocator::defaultAllocator()));
    if (!encoder || !configure(encoder.get(), inputSize)) {
        return fail("cannot set up the LZMA encoder");
    }
    if (!writeHeader(encoder.get(), inputSize, output.stream())) {
        return fail("cannot write " + outputPath);
    }
    StepProgress progress("Compressing " + inputPath);
    const SRes result = LzmaEnc_Encode(encoder.get(), output.stream(), input.stream(), nullptr,
                                       LzmaAllocator::defaultAllocator(), LzmaAllocator::defaultAllocator());
    progress.finish();
    if (result == SZ_ERROR_READ) {
        return fail("cannot read " + inputPath);
    }
    if (result != SZ_OK) {
        return fail("compression failed (LZMA error " + std::to_string(result) + ")");
    }
    // The header promised this many bytes; a file that changed meanwhile breaks it.
    if (input.bytesRead() != inputSize) {
        return fail(inputPath + " changed while it was compressed");
    }
    // Closing comes first because a write error may show up only then; in that case commit() is
    // not reached.
    if (!output.close() || !pending.commit()) {
        return fail("cannot write " + outputPath);
    }
    return 0;
}

// The variable is there to make the call run during static initialisation.
const bool registered = registerPackCommand(
    {"lzma", "IN OUT", "compress IN to the LZMA-alone file OUT (size in the header, no end mark)", &runLzma});

} // namespace
