// The validator kept beside a cancelled download: read back only when it is
// one whole line beside bytes to go on from, written whole, and gone with
// what a cut-short write left once the download runs again.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "file/File.h"
#include "support/TempDir.h"
#include "tasks/KeptDownload.h"

namespace {

TEST(KeptDownload, TheValidatorIsReadOnlyWhenWholeAndBesideBytes)
{
    const struct {
        const char* name;
        const char* download; // nullptr: no download
        std::string validatorFile;
        std::string expected;
    } cases[] = {
        {"an ETag", "part", "\"r1\"\n", "\"r1\""},
        {"a date", "part", "Tue, 01 Dec 2026 10:00:00 GMT\n", "Tue, 01 Dec 2026 10:00:00 GMT"},
        {"a write cut short", "part", "\"r1", ""},
        {"two lines", "part", "\"r1\"\n\"r2\"\n", ""},
        {"an empty line", "part", "\n", ""},
        {"too long", "part", std::string(2000, 'x') + "\n", ""},
        {"an empty download", "", "\"r1\"\n", ""},
        {"no download", nullptr, "\"r1\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.download) {
            dir.write("download", c.download);
        }
        dir.write("download.validator", c.validatorFile);
        EXPECT_EQ(KeptDownload(dir.file("download")).validator(), c.expected);
    }
}

TEST(KeptDownload, KeepWritesOneLineAndForgetRemovesWhatAWriteLeft)
{
    TempDir dir;
    dir.write("download", "part");
    const KeptDownload kept(dir.file("download"));
    EXPECT_FALSE(kept.keep(""));
    EXPECT_FALSE(kept.keep("\"r1\"\nInjected: yes"));
    EXPECT_FALSE(File(dir.file("download.validator")).exist());

    ASSERT_TRUE(kept.keep("\"r1\""));
    EXPECT_EQ(TempDir::read(dir.file("download.validator")), "\"r1\"\n");
    EXPECT_FALSE(File(dir.file("download.validator_tmp")).exist());
    EXPECT_EQ(kept.validator(), "\"r1\"");

    dir.write("download.validator_tmp", "\"r");
    kept.forget();
    EXPECT_FALSE(File(dir.file("download.validator")).exist());
    EXPECT_FALSE(File(dir.file("download.validator_tmp")).exist());
    EXPECT_EQ(TempDir::read(dir.file("download")), "part");
}

// A link left at the validator's temporary name is never written through:
// the keep fails, and what the link names stays as it was.
TEST(KeptDownload, KeepNeverWritesThroughALinkAtTheTemporaryName)
{
    TempDir dir;
    dir.write("download", "part");
    const std::string victim = dir.write("outside/victim", "untouched");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("download.validator_tmp").c_str()), 0);
    const KeptDownload kept(dir.file("download"));
    EXPECT_FALSE(kept.keep("\"r1\""));
    EXPECT_EQ(TempDir::read(victim), "untouched");
    EXPECT_FALSE(File(dir.file("download.validator")).exist());
}

} // namespace
