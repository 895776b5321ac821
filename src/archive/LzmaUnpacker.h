#pragma once

// Decompresses one LZMA-alone file (5 property bytes, the uncompressed size as
// 64-bit little-endian, all bits set when unknown, then the LZMA stream).
// Failures: unpackFile returns false and logs one line naming the cause; a
// partly written target stays as it is, and callers judge it by what exists.

#include "LzmaDec.h"

class File;
class LogFile;

class LzmaUnpacker {
public:
    // Logs "Unpack <source>" and then exactly one outcome line.
    static bool unpackFile(const File& source, const File& target, LogFile& log);

private:
    // The LZMA SDK's result codes: SZ_OK, SZ_ERROR_DATA, SZ_ERROR_MEM, ...
    static SRes Decode(ISeqOutStream* outStream, ISeqInStream* inStream);
    static SRes Decode2(CLzmaDec* state, ISeqOutStream* outStream, ISeqInStream* inStream, UInt64 unpackSize);
};
