/*
 * Runs LzmaUnpacker::unpackFile on real files and checks its return value together with the lines
 * it logs and what it leaves at the target. Good streams come from Python and xz, and bad ones are
 * made by cutting or altering them or by encoding without an end mark. Once both files are open, a
 * call logs "Unpack " with the source path and then one outcome line, so tests compare the whole
 * log. A log gathers lines over calls, which is why the tests that loop over cases and compare it
 * whole make a new one each time.
 */
#include "archive/LzmaUnpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LzmaEnc.h"
#include "archive/LzmaAllocator.h"
#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/ScopedUmask.h"
#include "support/ScratchLog.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;

// The SDK's one-shot encoder, for a stream the independent tools cannot make:
// one without an end mark. The header gets `declaredSize`.
std::string sdkEncodeWithoutEndMark(const std::string& data, unsigned long long declaredSize)
{
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.dictSize = 1 << 16;
    // Data that does not compress comes out slightly larger than it went in, so the buffer has
    // half as much again plus 1 KiB: 226,024 bytes for 150,000. Were it too small, the encoder
    // would return an error and the check below would fail.
    std::vector<Byte> out(data.size() + data.size() / 2 + 1024);
    SizeT outSize = out.size();
    // An .lzma header is 5 bytes of properties followed by 8 bytes of size. The encoder fills in
    // only the properties.
    Byte header[13];
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    // The 0 after the properties size is the flag that asks for an end mark, here turned off.
    const SRes result =
        LzmaEncode(out.data(), &outSize, reinterpret_cast<const Byte*>(data.data()), data.size(), &properties, header,
                   &propertiesSize, 0, nullptr, LzmaAllocator::defaultAllocator(), LzmaAllocator::defaultAllocator());
    EXPECT_EQ(result, SZ_OK);
    // The size is stored lowest byte first: 150,001 is 0x249F1 and becomes F1 49 02 and five zero
    // bytes. A value of ~0ull gives eight FF bytes, which the format reads as size unknown.
    for (int i = 0; i < 8; ++i) {
        header[LZMA_PROPS_SIZE + i] = static_cast<Byte>(declaredSize >> (8 * i));
    }
    return std::string(reinterpret_cast<char*>(header), sizeof header) +
           std::string(reinterpret_cast<char*>(out.data()), outSize);
}

class LzmaUnpackerTest : public ::testing::Test {
protected:
    // Logs into the fixture's log, which keeps the lines of earlier calls in the same test.
    bool unpack(const std::string& source, const std::string& target)
    {
        return LzmaUnpacker::unpackFile(File(source), File(target), mLog.log());
    }
    // The complete log of one call that got past opening both files, so an extra or missing line
    // fails the comparison.
    Lines expectedLines(const std::string& source, const std::string& outcome) const
    {
        return {"Unpack " + source, outcome};
    }

    TempDir mDir;
    ScratchLog mLog;
};

// The two Python kinds differ only in the flag passed to pythonLzmaAlone, which decides whether
// the header carries the size.
enum class Encoder { PythonUnknownSize, PythonKnownSize, Xz };

struct RoundTripCase {
    const char* name;
    Encoder encoder;
    size_t size;
    // Bytes appended after the stream; a known size makes the decoder stop before them.
    const char* trailing;
};

TEST_F(LzmaUnpackerTest, DecodesWhatIndependentEncodersWrote)
{
    // The sizes sit around a 64 KiB buffer: nothing, one byte, exactly 65,536, one more than that,
    // and several buffers' worth.
    const RoundTripCase cases[] = {
        {"python, unknown size, empty", Encoder::PythonUnknownSize, 0, ""},
        {"python, known size 0", Encoder::PythonKnownSize, 0, ""},
        {"python, known size, one byte", Encoder::PythonKnownSize, 1, ""},
        {"python, unknown size, one buffer", Encoder::PythonUnknownSize, 65536, ""},
        {"python, unknown size, several steps", Encoder::PythonUnknownSize, 300001, ""},
        {"python, known size, several steps", Encoder::PythonKnownSize, 200000, ""},
        {"python, known size, junk after the stream", Encoder::PythonKnownSize, 70000, "junk after the data"},
        {"xz, just over one buffer", Encoder::Xz, 65537, ""},
        {"xz, several steps", Encoder::Xz, 500000, ""},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is also the seed, so a failing case gets the same input on the next run.
        const std::string content = FixtureTools::sampleData(c.size, static_cast<unsigned>(c.size));
        const std::string input = mDir.write("plain", content);
        const std::string source = mDir.file("packed.lzma");
        const ToolResult made = c.encoder == Encoder::Xz
                                    ? FixtureTools::xzLzma(input, source)
                                    : FixtureTools::pythonLzmaAlone(input, source, c.encoder == Encoder::PythonKnownSize);
        ASSERT_TRUE(made.ok()) << made.output;
        // The packed file is read in full before it is written again with the junk at its end.
        if (*c.trailing != '\0') {
            mDir.write("packed.lzma", TempDir::read(source) + c.trailing);
        }
        const std::string target = mDir.file("unpacked");
        // An older, longer file at the target must not survive in the result.
        mDir.write("unpacked", std::string(c.size + 1000, 'x'));

        ScratchLog log;
        EXPECT_TRUE(LzmaUnpacker::unpackFile(File(source), File(target), log.log()));
        EXPECT_EQ(log.lines(), expectedLines(source, "Unpack successful"));
        // Compared inside EXPECT_TRUE, so a mismatch prints this message and not up to 500,000
        // bytes of content.
        EXPECT_TRUE(TempDir::read(target) == content) << "target differs from the original";
    }
}

struct FailureCase {
    const char* name;
    // Writes the source file (or not) and returns its path.
    std::function<std::string(TempDir&, const std::string& sample)> makeSource;
    // The whole second log line. For some failures that line is just a number.
    const char* outcome;
};

TEST_F(LzmaUnpackerTest, ReportsEachDecodingFailureByItsLine)
{
    const std::string sample = FixtureTools::sampleData(150000, 7);
    // Packs the sample with its size in the header and returns the path. The cases below read that
    // file and cut it to the shape they need.
    const auto pythonKnownSize = [](TempDir& dir, const std::string& data) {
        const std::string source = dir.file("known.lzma");
        EXPECT_TRUE(FixtureTools::pythonLzmaAlone(dir.write("plain", data), source, true).ok());
        return source;
    };
    const FailureCase cases[] = {
        {"empty file", [](TempDir& dir, const std::string&) { return dir.write("s.lzma", ""); }, "6"},
        {"header cut after 12 bytes",
         [&](TempDir& dir, const std::string& data) {
             // One byte short of the 13-byte header.
             return dir.write("s.lzma", TempDir::read(pythonKnownSize(dir, data)).substr(0, 12));
         },
         "6"},
        {"unsupported properties byte",
         [](TempDir& dir, const std::string&) {
             // The length 5 is given because the literal contains zero bytes, at the first of
             // which a plain conversion would stop. A properties byte of 0xFF is above 224, the
             // highest value LZMA defines.
             return dir.write("s.lzma", std::string("\xFF\x00\x00\x01\x00", 5) + std::string(8, '\0') + "data");
         },
         "4"},
        {"known size, stream cut short",
         [&](TempDir& dir, const std::string& data) {
             // The header stays whole and promises 150,000 bytes, but half of the file is gone.
             const std::string packed = TempDir::read(pythonKnownSize(dir, data));
             return dir.write("s.lzma", packed.substr(0, packed.size() / 2));
         },
         "Data error"},
        {"known size larger than the stream",
         [&](TempDir& dir, const std::string& data) {
             // The header promises 150,001 bytes while the stream yields 150,000, so the input
             // ends before the decoder has what it was told to expect.
             return dir.write("s.lzma", sdkEncodeWithoutEndMark(data, data.size() + 1));
         },
         "Data error"},
        {"unknown size, no end mark",
         [&](TempDir& dir, const std::string& data) {
             // With the size unknown only an end mark could finish the stream, and this one has
             // none.
             return dir.write("s.lzma", sdkEncodeWithoutEndMark(data, ~0ull));
         },
         "Data error"},
        {"source is a directory",
         [](TempDir& dir, const std::string&) {
             // Writing a file inside is what makes the folder exist. On Linux a directory can be
             // opened for reading and fails at the first read, hence a read error and not "Unable
             // to open".
             dir.write("folder/inside", "");
             return dir.file("folder");
         },
         "Can not read input file"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so a target found afterwards was made by this call and
        // not by an earlier case.
        TempDir dir;
        const std::string source = c.makeSource(dir, sample);
        const std::string target = dir.file("out");
        ScratchLog log;
        EXPECT_FALSE(LzmaUnpacker::unpackFile(File(source), File(target), log.log()));
        EXPECT_EQ(log.lines(), expectedLines(source, c.outcome));
        EXPECT_TRUE(File(target).isFile()) << "the target is opened before decoding starts";
    }
}

TEST_F(LzmaUnpackerTest, KeepsThePartialTargetOfACutStream)
{
    const std::string content = FixtureTools::sampleData(400000, 3);
    const std::string full = mDir.file("full.lzma");
    ASSERT_TRUE(FixtureTools::pythonLzmaAlone(mDir.write("plain", content), full, true).ok());
    const std::string packed = TempDir::read(full);
    const std::string source = mDir.write("cut.lzma", packed.substr(0, packed.size() * 3 / 4));

    EXPECT_FALSE(unpack(source, mDir.file("out")));
    EXPECT_EQ(mLog.lines(), expectedLines(source, "Data error"));
    const std::string written = TempDir::read(mDir.file("out"));
    // More than 64 KiB shows that output was written in steps before the cut was reached. The
    // checks after it show that the file is short and yet a true beginning of the content, so
    // callers must go by the return value and not by the target's existence.
    EXPECT_GT(written.size(), 65536u);
    EXPECT_LT(written.size(), content.size());
    EXPECT_TRUE(content.compare(0, written.size(), written) == 0);
}

TEST_F(LzmaUnpackerTest, ReportsFilesThatCannotBeOpened)
{
    const std::string content = FixtureTools::sampleData(1000, 1);
    const std::string good = mDir.file("good.lzma");
    ASSERT_TRUE(FixtureTools::xzLzma(mDir.write("plain", content), good).ok());

    const std::string missingSource = mDir.file("absent.lzma");
    EXPECT_FALSE(unpack(missingSource, mDir.file("out1")));
    EXPECT_FALSE(File(mDir.file("out1")).exist()) << "a source that cannot be opened leaves no target";

    // Here the source opens and the target does not. Both failures use the same wording, and only
    // the path in the line tells which file it was.
    const std::string targetInMissingDirectory = mDir.file("no/such/dir/out2");
    EXPECT_FALSE(unpack(good, targetInMissingDirectory));
    EXPECT_FALSE(File(targetInMissingDirectory).exist());

    // Both calls wrote to the fixture's log, so it holds two lines for each, in call order.
    const Lines expected = {"Unpack " + missingSource, "Unable to open: " + missingSource, "Unpack " + good,
                            "Unable to open: " + targetInMissingDirectory};
    EXPECT_EQ(mLog.lines(), expected);
}

// What it writes is installed (the jar): 0644 whatever the umask, also over a
// file of another mode; a link at the target's name is refused, not followed.
TEST_F(LzmaUnpackerTest, WritesTheInstalledModeAndNeverThroughALink)
{
    const std::string content = FixtureTools::sampleData(1000, 2);
    const std::string good = mDir.file("good.lzma");
    ASSERT_TRUE(FixtureTools::xzLzma(mDir.write("plain", content), good).ok());
    struct stat info {};
    // A file created with the usual 0666 would end up as 0666 under the first mask and 0600 under
    // the second, so 0644 in both runs cannot come from creation alone.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const ScopedUmask umask(mask);
        const std::string fresh = mDir.file("fresh" + std::to_string(mask));
        const std::string existing = mDir.write("existing" + std::to_string(mask), "old");
        // Truncating a file keeps its mode, so without a mode set by the unpacker the execute bits
        // would survive.
        ASSERT_EQ(::chmod(existing.c_str(), 0777), 0);
        for (const std::string& target : {fresh, existing}) {
            EXPECT_TRUE(unpack(good, target)) << target;
            ASSERT_EQ(::stat(target.c_str(), &info), 0) << target;
            EXPECT_EQ(info.st_mode & 07777, 0644u) << target << ", umask " << mask;
            EXPECT_EQ(TempDir::read(target), content);
        }
    }
    const std::string victim = mDir.write("victim", "untouched");
    const std::string link = mDir.file("link");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_FALSE(unpack(good, link));
    EXPECT_EQ(TempDir::read(victim), "untouched");
    // Only the last line is compared, as the log still holds those of the four successful calls
    // above.
    EXPECT_EQ(mLog.lines().back(), "Unable to open: " + link);
}

TEST_F(LzmaUnpackerTest, ReportsATargetThatCannotTakeTheData)
{
    // /dev/full refuses every write: a large output fails at once, a small one
    // only when the buffered bytes are written out at close.
    for (const size_t size : {size_t{100}, size_t{200000}}) {
        SCOPED_TRACE(size);
        const std::string source = mDir.file("s.lzma");
        ASSERT_TRUE(FixtureTools::xzLzma(mDir.write("plain", FixtureTools::sampleData(size, 5)), source).ok());
        ScratchLog log;
        EXPECT_FALSE(LzmaUnpacker::unpackFile(File(source), File("/dev/full"), log.log()));
        // Both sizes must give the same line, so an error that appears only at close counts as a
        // failed write.
        EXPECT_EQ(log.lines(), expectedLines(source, "Can not write output file"));
    }
}

} // namespace
