#include "archive/SHA1.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define LARKSPIRE_SHA_X86 1
#endif

namespace {

// Large reads keep the number of stream calls low; blocks are digested in place.
// Below the allocator's usual mmap threshold, so a small update stays cheap.
constexpr size_t READ_CHUNK = 64 * 1024;

inline uint32_t rotateLeft(uint32_t value, unsigned bits)
{
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t loadBigEndian(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// One of the four 20-round stages; the schedule is kept as a rolling 16 words.
template <int Stage>
inline void portableStage(uint32_t (&v)[5], uint32_t (&w)[16], int first)
{
#pragma GCC unroll 20
    for (int i = first; i < first + 20; ++i) {
        if (i >= 16) {
            w[i & 15] = rotateLeft(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        }
        const uint32_t b = v[1], c = v[2], d = v[3];
        uint32_t f;
        uint32_t k;
        if constexpr (Stage == 0) {
            f = d ^ (b & (c ^ d));
            k = 0x5A827999;
        } else if constexpr (Stage == 1) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if constexpr (Stage == 2) {
            f = (b & c) | (d & (b | c));
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotateLeft(v[0], 5) + f + v[4] + k + w[i & 15];
        v[4] = d;
        v[3] = c;
        v[2] = rotateLeft(b, 30);
        v[1] = v[0];
        v[0] = t;
    }
}

void compressPortable(uint32_t state[5], const unsigned char* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = loadBigEndian(data + 4 * i);
        }
        uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
        portableStage<0>(v, w, 0);
        portableStage<1>(v, w, 20);
        portableStage<2>(v, w, 40);
        portableStage<3>(v, w, 60);
        for (int i = 0; i < 5; ++i) {
            state[i] += v[i];
        }
    }
}

#ifdef LARKSPIRE_SHA_X86

#define LARKSPIRE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (group G of 20) with the message schedule for the groups ahead
// interleaved, as the SHA extensions are meant to be used: msg1 starts the words
// of group G+3, the xor continues those of G+2, msg2 finishes those of G+1.
template <int G>
LARKSPIRE_SHA_TARGET __attribute__((always_inline)) inline void shaRounds(__m128i& abcd, __m128i (&e)[2],
                                                                           __m128i (&msg)[4],
                                                                           const unsigned char* data)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    constexpr int w = G % 4;
    if constexpr (G < 4) {
        msg[w] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * G)), byteSwap);
    }
    if constexpr (G == 0) {
        e[0] = _mm_add_epi32(e[0], msg[0]);
    } else {
        e[G % 2] = _mm_sha1nexte_epu32(e[G % 2], msg[w]);
    }
    e[(G + 1) % 2] = abcd;
    if constexpr (G >= 3 && G <= 18) {
        msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], msg[w]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, e[G % 2], G / 5);
    if constexpr (G >= 1 && G <= 16) {
        msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], msg[w]);
    }
    if constexpr (G >= 2 && G <= 17) {
        msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], msg[w]);
    }
}

template <int... G>
LARKSPIRE_SHA_TARGET __attribute__((always_inline)) inline void shaAllRounds(__m128i& abcd, __m128i (&e)[2],
                                                                              __m128i (&msg)[4],
                                                                              const unsigned char* data,
                                                                              std::integer_sequence<int, G...>)
{
    (shaRounds<G>(abcd, e, msg, data), ...);
}

LARKSPIRE_SHA_TARGET void compressShaExtensions(uint32_t state[5], const unsigned char* data, size_t blocks)
{
    // The instructions keep A in the highest lane, so the words go in reversed.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i e[2] = {e0, _mm_setzero_si128()};
        __m128i msg[4];
        shaAllRounds(abcd, e, msg, data, std::make_integer_sequence<int, 20>());
        e0 = _mm_sha1nexte_epu32(e[0], eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool detectShaExtensions()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool vectorSupport = (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
    if (!vectorSupport || __get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
}

#else

void compressShaExtensions(uint32_t state[5], const unsigned char* data, size_t blocks)
{
    compressPortable(state, data, blocks);
}

bool detectShaExtensions()
{
    return false;
}

#endif

bool cpuHasShaExtensions()
{
    static const bool available = detectShaExtensions();
    return available;
}

std::atomic<SHA1::Implementation>& chosenImplementation()
{
    static std::atomic<SHA1::Implementation> chosen(cpuHasShaExtensions() ? SHA1::Implementation::ShaExtensions
                                                                         : SHA1::Implementation::Portable);
    return chosen;
}

void storeBigEndian(unsigned char* bytes, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace

SHA1::SHA1()
{
    reset();
}

void SHA1::reset()
{
    mDigest[0] = 0x67452301;
    mDigest[1] = 0xEFCDAB89;
    mDigest[2] = 0x98BADCFE;
    mDigest[3] = 0x10325476;
    mDigest[4] = 0xC3D2E1F0;
    mBuffer.clear();
    mTransforms = 0;
}

void SHA1::update(const std::string& text)
{
    std::istringstream in(text);
    update(in);
}

void SHA1::update(std::istream& in)
{
    if (!mBuffer.empty()) {
        char head[BLOCK_BYTES];
        mBuffer.append(head, read(in, head, BLOCK_BYTES - mBuffer.size()));
        if (mBuffer.size() < BLOCK_BYTES) {
            return;
        }
        transform(reinterpret_cast<const unsigned char*>(mBuffer.data()), 1);
        mBuffer.clear();
    }
    if (!in) {
        return;
    }
    // Not value-initialised: every byte used is read first.
    const std::unique_ptr<char[]> chunk(new char[READ_CHUNK]);
    while (in) {
        const size_t count = read(in, chunk.get(), READ_CHUNK);
        const size_t whole = count / BLOCK_BYTES;
        transform(reinterpret_cast<const unsigned char*>(chunk.get()), whole);
        // Only a short read leaves a remainder, and it also ends the loop.
        mBuffer.assign(chunk.get() + whole * BLOCK_BYTES, count - whole * BLOCK_BYTES);
    }
}

std::string SHA1::final()
{
    const uint64_t bitLength = (mTransforms * BLOCK_BYTES + mBuffer.size()) * 8;
    unsigned char tail[2 * BLOCK_BYTES] = {};
    std::memcpy(tail, mBuffer.data(), mBuffer.size());
    tail[mBuffer.size()] = 0x80;
    // The length takes the last 8 bytes; with 56 or more bytes pending it needs a second block.
    const size_t blocks = mBuffer.size() + 1 + 8 > BLOCK_BYTES ? 2 : 1;
    storeBigEndian(tail + blocks * BLOCK_BYTES - 8, bitLength, 8);
    transform(tail, blocks);

    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(DIGEST_WORDS * 8);
    for (uint32_t word : mDigest) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            text += hexDigits[(word >> shift) & 0xF];
        }
    }
    reset();
    return text;
}

std::string SHA1::from_file(const std::string& filename)
{
    std::ifstream in(filename, std::ios::in | std::ios::binary);
    SHA1 digest;
    digest.update(in);
    return digest.final();
}

SHA1::Implementation SHA1::implementation()
{
    return chosenImplementation().load();
}

bool SHA1::hasShaExtensions()
{
    return cpuHasShaExtensions();
}

bool SHA1::setImplementation(Implementation implementation)
{
    if (implementation == Implementation::ShaExtensions && !cpuHasShaExtensions()) {
        return false;
    }
    chosenImplementation().store(implementation);
    return true;
}

void SHA1::transform(const unsigned char* data, size_t blocks)
{
    if (blocks == 0) {
        return;
    }
    if (implementation() == Implementation::ShaExtensions) {
        compressShaExtensions(mDigest, data, blocks);
    } else {
        compressPortable(mDigest, data, blocks);
    }
    mTransforms += blocks;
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
