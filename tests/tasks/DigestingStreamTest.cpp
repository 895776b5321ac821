// The digests a download is checked with come from the bytes as they are
// written: they must be those of the file the bytes make, a kept prefix
// included, and never count a byte the file did not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/SHA1.h"
#include "archive/SHA256.h"
#include "support/TempDir.h"
#include "tasks/DigestingStream.h"

namespace {

// Byte i is (i * 131 + seed) % 251, so with seed 7 the text starts 7, 138, 18. The pattern repeats
// only after 251 bytes, and neither 1 nor 16381, the piece sizes used below, is a multiple of
// that, so a lost or doubled piece changes the content.
std::string bytesOf(size_t count, unsigned seed)
{
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    return text;
}

// A buffer that takes at most `room` bytes, as a full disk does.
class SmallBuffer : public std::streambuf {
public:
    explicit SmallBuffer(size_t room)
        : mRoom(room)
    {
    }
    const std::string& taken() const { return mTaken; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        // mTaken never grows past mRoom, so the subtraction cannot wrap. With room for 10, an
        // offer of 16 takes 10 and the next offer takes 0.
        const size_t taken = std::min(static_cast<size_t>(count), mRoom - mTaken.size());
        mTaken.append(data, taken);
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    size_t mRoom;
    std::string mTaken;
};

TEST(DigestingStream, DigestsAreThoseOfTheFileTheBytesMakeAKeptPrefixIncluded)
{
    struct Case {
        const char* what;
        size_t kept;
        size_t written;
    };
    const Case cases[] = {
        {"a whole file in pieces", 0, 700000},
        {"nothing written", 0, 0},
        {"the rest after a kept prefix", 300001, 400000},
        {"a kept prefix and nothing more", 5, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("download");
        const std::string whole = bytesOf(c.kept + c.written, 7);
        {
            // The unnamed stream closes at the end of the statement, so the prefix is on disk
            // before it is read and appended to; trunc drops the file of the case before.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, c.kept);
        }
        std::ofstream file(path, std::ios::binary | std::ios::app);
        DigestingStream body(file.rdbuf(), true);
        ASSERT_TRUE(body.restart(path, c.kept));
        // Uneven pieces, and single bytes, as a transfer hands them over.
        for (size_t at = c.kept; at < whole.size();) {
            // From 0 the offsets go 0, 1, 16382, 32763: one byte, two pieces of 16381, then one
            // byte again, as 32763 divides by 3.
            const size_t piece = std::min<size_t>(whole.size() - at, at % 3 == 0 ? 1 : 16381);
            body.write(whole.data() + at, static_cast<std::streamsize>(piece));
            at += piece;
        }
        // The bytes must have left the file's buffer before the file is read back below.
        body.flush();
        file.close();
        ASSERT_TRUE(body.good());
        // The count takes in the kept prefix, which never went through write().
        EXPECT_TRUE(body.covers(whole.size()));
        EXPECT_FALSE(body.covers(whole.size() + 1));
        EXPECT_EQ(TempDir::read(path), whole);
        EXPECT_EQ(body.sha1(), SHA1::from_file(path));
        EXPECT_EQ(body.sha256(), SHA256::fromFile(path));
    }
}

TEST(DigestingStream, ARestartForgetsWhatCameBeforeIt)
{
    TempDir dir;
    const std::string path = dir.file("download");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    DigestingStream body(file.rdbuf(), false);
    body << "the start of an answer that is cut back";
    ASSERT_TRUE(body.restart(path, 0));
    body << "the whole file";
    // 14 is the length of the second text alone.
    EXPECT_TRUE(body.covers(14));
    EXPECT_EQ(body.sha1(), sha1("the whole file"));
}

TEST(DigestingStream, UsesNoDigestsBeforeARestartOrAfterOneThatCannotRead)
{
    TempDir dir;
    std::ostringstream target;
    DigestingStream unstarted(target.rdbuf(), false);
    EXPECT_FALSE(unstarted.covers(0));

    DigestingStream shortPrefix(target.rdbuf(), false);
    dir.write("short", "1234");
    // Four bytes cannot supply a prefix of ten, and the failed restart leaves covers() false even
    // for the size asked for.
    EXPECT_FALSE(shortPrefix.restart(dir.file("short"), 10));
    EXPECT_FALSE(shortPrefix.covers(10));
    EXPECT_FALSE(shortPrefix.restart(dir.file("missing"), 1));
    EXPECT_FALSE(shortPrefix.covers(1));
}

TEST(DigestingStream, AByteTheTargetRefusesIsNotCountedAndTheStreamGoesBad)
{
    TempDir dir;
    SmallBuffer target(10);
    DigestingStream body(&target, false);
    // With nothing kept, no file has to exist at the path.
    ASSERT_TRUE(body.restart(dir.file("unused"), 0));
    // The buffer takes 10 of the 16 bytes, and a short count makes ostream::write set badbit.
    body.write("0123456789abcdef", 16);
    EXPECT_TRUE(body.bad());
    EXPECT_TRUE(body.covers(10));
    EXPECT_EQ(target.taken(), "0123456789");
    EXPECT_EQ(body.sha1(), sha1("0123456789"));
}

} // namespace
