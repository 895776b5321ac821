/*
 * Turns an LZMA-alone file into its uncompressed form, streaming through two 64 KiB buffers.
 * unpackFile opens both ends and reports the outcome, Decode reads the header and owns the
 * decoder's memory, and Decode2 runs the loop of reading, decoding and writing. Results travel
 * back as SDK codes and become a log line and a bool only at the top. The size in the header
 * steers both the dictionary allocation and the point where decoding stops.
 */
#include "archive/LzmaUnpacker.h"

#include <string>
#include <vector>

#include "archive/FileSeqInStream.h"
#include "archive/FileSeqOutStream.h"
#include "archive/LzmaAllocator.h"
#include "file/File.h"
#include "file/LogFile.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr size_t kSizeOffset = LZMA_PROPS_SIZE;
constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr UInt64 kUnknownSize = ~static_cast<UInt64>(0);

std::string describeResult(SRes result)
{
    switch (result) {
    case SZ_OK:
        return "Unpack successful";
    case SZ_ERROR_MEM:
        return "Can not allocate memory";
    case SZ_ERROR_DATA:
        return "Data error";
    case SZ_ERROR_WRITE:
        return "Can not write output file";
    case SZ_ERROR_READ:
        return "Can not read input file";
    default:
        // Other codes are logged as a bare number: SZ_ERROR_UNSUPPORTED reads as 4.
        return std::to_string(result);
    }
}

UInt64 readLittleEndian64(const unsigned char* bytes)
{
    UInt64 value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The dictionary only ever holds output already produced: with a known size,
// a larger one than that size is never used, so a header asking for 4 GiB in
// front of a small stream does not make us allocate 4 GiB.
void capDictionary(unsigned char* properties, UInt64 unpackSize)
{
    if (unpackSize == kUnknownSize) {
        return;
    }
    UInt32 dictionary = 0;
    for (int i = 4; i >= 1; --i) {
        dictionary = (dictionary << 8) | properties[i];
    }
    if (unpackSize >= dictionary) {
        return;
    }
    // The cast loses nothing, as the size is below a 32-bit value here. A size of 1000 against a
    // 16 MiB dictionary turns bytes 1 to 4 into E8 03 00 00; byte 0 is not part of the dictionary
    // size and stays.
    const UInt32 capped = static_cast<UInt32>(unpackSize);
    for (int i = 1; i <= 4; ++i) {
        properties[i] = static_cast<unsigned char>(capped >> (8 * (i - 1)));
    }
}

} // namespace

bool LzmaUnpacker::unpackFile(const File& source, const File& target, LogFile& log)
{
    log << "Unpack " << source.getPath() << std::endl;

    FileSeqInStream input;
    if (!input.open(source.getNativePath())) {
        log << "Unable to open: " << source.getPath() << std::endl;
        return false;
    }
    FileSeqOutStream output;
    // What it writes is installed (the jar), so with the installed mode; and
    // never through a link someone left at the name.
    if (!output.openNoFollow(target.getNativePath())) {
        log << "Unable to open: " << target.getPath() << std::endl;
        return false;
    }

    SRes result = Decode(output.stream(), input.stream());
    input.close();
    // Buffered bytes that never reach the disk are a write failure too.
    if (!output.close() && result == SZ_OK) {
        // Only a success is overwritten, so an earlier decoding error remains the logged cause.
        result = SZ_ERROR_WRITE;
    }
    log << describeResult(result) << std::endl;
    return result == SZ_OK;
}

SRes LzmaUnpacker::Decode(ISeqOutStream* outStream, ISeqInStream* inStream)
{
    unsigned char header[kHeaderSize];
    SRes result = FileSeqInStream::readExactly(inStream, header, sizeof header);
    if (result != SZ_OK) {
        return result;
    }
    const UInt64 unpackSize = readLittleEndian64(header + kSizeOffset);
    // Must precede the allocation, which sizes the dictionary from these header bytes.
    capDictionary(header, unpackSize);

    CLzmaDec state;
    // Nulls the pointers that LzmaDec_Allocate looks at before it allocates.
    LzmaDec_Construct(&state);
    result = LzmaDec_Allocate(&state, header, LZMA_PROPS_SIZE, LzmaAllocator::defaultAllocator());
    if (result != SZ_OK) {
        return result;
    }
    result = Decode2(&state, outStream, inStream, unpackSize);
    LzmaDec_Free(&state, LzmaAllocator::defaultAllocator());
    return result;
}

SRes LzmaUnpacker::Decode2(CLzmaDec* state, ISeqOutStream* outStream, ISeqInStream* inStream, UInt64 unpackSize)
{
    // Settled before the loop, because unpackSize is counted down there even when it began as the
    // unknown mark.
    const bool sizeKnown = unpackSize != kUnknownSize;
    std::vector<Byte> inBuffer(kBufferSize);
    std::vector<Byte> outBuffer(kBufferSize);
    size_t inPosition = 0;
    size_t inFill = 0;
    size_t outFill = 0;
    LzmaDec_Init(state);

    for (;;) {
        // Refills only when all input is used; inFill goes in as the capacity and comes back as
        // the bytes read.
        if (inPosition == inFill) {
            inFill = kBufferSize;
            const SRes readResult = inStream->Read(inStream, inBuffer.data(), &inFill);
            if (readResult != SZ_OK) {
                return readResult;
            }
            inPosition = 0;
        }

        SizeT inProcessed = inFill - inPosition;
        SizeT outProcessed = kBufferSize - outFill;
        ELzmaFinishMode finishMode = LZMA_FINISH_ANY;
        // Stops output at the declared size: of 100000 bytes, once 65536 are out, the next round
        // may give at most 34464.
        if (sizeKnown && outProcessed > unpackSize) {
            outProcessed = static_cast<SizeT>(unpackSize);
            finishMode = LZMA_FINISH_END;
        }

        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToBuf(state, outBuffer.data() + outFill, &outProcessed,
                                                inBuffer.data() + inPosition, &inProcessed, finishMode, &status);
        inPosition += inProcessed;
        outFill += outProcessed;
        unpackSize -= outProcessed;

        // Written before the result is checked, so bytes decoded ahead of an error still reach the
        // target.
        if (outStream->Write(outStream, outBuffer.data(), outFill) != outFill) {
            return SZ_ERROR_WRITE;
        }
        outFill = 0;

        // A known size ends the loop without needing an end mark; a declared size of 0 ends it in
        // the first round.
        if (result != SZ_OK || (sizeKnown && unpackSize == 0)) {
            return result;
        }
        if (inProcessed == 0 && outProcessed == 0) {
            // No progress: the input is exhausted. Only an unknown size closed by
            // the end mark is a complete stream.
            if (sizeKnown || status != LZMA_STATUS_FINISHED_WITH_MARK) {
                return SZ_ERROR_DATA;
            }
            return result;
        }
    }
}
