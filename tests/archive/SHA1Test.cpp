/*
 * Checks SHA1 against fixed digests and against OpenSSL's digest of the same bytes, which
 * referenceDigest() turns into lowercase hex. Inputs go in whole through sha1(), in pieces through
 * update() and final(), and from disk through SHA1::from_file() and File::getSHA1(). The random
 * inputs come from generators with fixed seeds, so a failing input comes up again on the next run.
 * A digest object gathers input over several update() calls until final() returns the text and
 * resets it.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <sys/stat.h>

#include "archive/SHA1.h"
#include "file/File.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

// An independent reference: OpenSSL's digest of the same bytes.
std::string referenceDigest(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // Held as unsigned, so the shift gives an index from 0 to 15: 0xA9 becomes "a9".
        const unsigned char byte = digest[i];
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

// The generator is taken by reference, so successive calls continue one sequence instead of
// repeating it.
std::string randomBytes(std::mt19937& random, size_t length)
{
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

} // namespace

TEST(SHA1Test, StandardVectors)
{
    const struct {
        const char* name;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha1(c.input), c.digest) << c.name;
    }
}

TEST(SHA1Test, BlockBoundariesAndHighBytes)
{
    std::mt19937 random(7);
    // Padding adds at least 9 bytes to fill a block of 64: 55 bytes still fit one block, 56 need a
    // second, and 119 and 120 are the same step one block later.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
        const std::string letters(length, 'x');
        EXPECT_EQ(sha1(letters), referenceDigest(letters)) << "length " << length;
        std::string high(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            // Each byte has its high bit set, which would show a char widened with its sign.
            high[i] = static_cast<char>(0x80 + i % 128);
        }
        EXPECT_EQ(sha1(high), referenceDigest(high)) << "bytes 0x80-0xFF, length " << length;
    }
}

TEST(SHA1Test, RandomInputsOfManyLengthsMatchReference)
{
    std::mt19937 random(42);
    // The step grows with the length: 1 below 16, 2 from 16 on, 11 at 160, so short lengths are
    // covered densely and long ones sparsely.
    for (size_t length = 0; length < 1200; length += 1 + length / 16) {
        const std::string bytes = randomBytes(random, length);
        EXPECT_EQ(sha1(bytes), referenceDigest(bytes)) << "length " << length;
    }
    // Longer than one read chunk, with a tail.
    const std::string big = randomBytes(random, 3 * 128 * 1024 + 77);
    EXPECT_EQ(sha1(big), referenceDigest(big));
}

TEST(SHA1Test, ChunkedUpdatesGiveTheSameDigest)
{
    std::mt19937 random(3);
    const std::string bytes = randomBytes(random, 300000);
    const std::string expected = referenceDigest(bytes);
    for (int round = 0; round < 20; ++round) {
        SHA1 viaStrings;
        SHA1 viaStreams;
        size_t offset = 0;
        while (offset < bytes.size()) {
            // Mostly small pieces, now and then one across several read chunks.
            const size_t size = round % 5 == 0 ? random() % 200000 : random() % 130;
            const std::string piece = bytes.substr(offset, size);
            viaStrings.update(piece);
            std::istringstream stream(piece);
            viaStreams.update(stream);
            EXPECT_TRUE(stream.fail()) << "update reads the stream to its end";
            // substr() cuts the last piece at the end of the data, so the offset moves by the
            // piece's real size and not by the drawn one.
            offset += piece.size();
        }
        EXPECT_EQ(viaStrings.final(), expected) << "strings, round " << round;
        EXPECT_EQ(viaStreams.final(), expected) << "streams, round " << round;
    }
}

TEST(SHA1Test, FinalResetsAndAFailedStreamAddsNothing)
{
    SHA1 digest;
    digest.update(std::string("abc"));
    EXPECT_EQ(digest.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest.final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    digest.update(std::string("ab"));
    std::istringstream failed("zzz");
    // With failbit set beforehand no read can succeed, so "zzz" stays out and the digest is that
    // of "ab" and "c" joined.
    failed.setstate(std::ios::failbit);
    digest.update(failed);
    digest.update(std::string("c"));
    EXPECT_EQ(digest.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // 100 bytes are one full block and 36 bytes over, so reset() has to drop both the running
    // state and the buffered rest.
    digest.update(std::string(100, 'q'));
    digest.reset();
    EXPECT_EQ(digest.final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SHA1Files, DigestsOfFilesAndTheirAbsence)
{
    TempDir dir;
    std::mt19937 random(5);
    const std::string content = randomBytes(random, 200001);
    const std::string path = dir.write("data.bin", content);
    dir.write("empty", "");
    ::mkdir(dir.file("sub").c_str(), 0755);
    const std::string emptyDigest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

    EXPECT_EQ(SHA1::from_file(path), referenceDigest(content));
    // For a missing file from_file() gives the digest of no input, while File::getSHA1() below
    // gives an empty string.
    EXPECT_EQ(SHA1::from_file(dir.file("missing")), emptyDigest);

    File file(path);
    EXPECT_EQ(file.getSHA1(), referenceDigest(content));
    EXPECT_FALSE(file.isFileOpen());
    file.openFile(std::ios::in | std::ios::binary);
    EXPECT_EQ(file.getSHA1(), referenceDigest(content)) << "an open stream is closed and the file read afresh";

    EXPECT_EQ(File(dir.file("empty")).getSHA1(), emptyDigest);
    EXPECT_EQ(File(dir.file("missing")).getSHA1(), "");
    EXPECT_EQ(File(dir.file("sub")).getSHA1(), "");
}

TEST(SHA1Files, UnreadableFileGivesTheDigestOfEmptyInput)
{
    TempDir dir;
    const std::string path = dir.write("secret", "abc");
    ::chmod(path.c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    // The check runs without privileges because root reads a file of mode 0 anyway. The directory
    // is open to others, so the refusal comes from the file's own mode.
    EXPECT_TRUE(runUnprivileged([&] { return File(path).getSHA1() == "da39a3ee5e6b4b0d3255bfef95601890afd80709"; }));
}
