#include <gtest/gtest.h>

#include "file/File.h"
#include "file/LogFile.h"
#include "support/TempDir.h"

TEST(SanitizeFilePath, Cases)
{
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"C:\\dir\\sub\\", "C:/dir/sub"},
        {"/", ""},
        {"///", ""},
        {"/a/../b/.", "/a/../b/."},
        {"a//b//", "a//b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(File(c.input).getPath(), c.expected) << "input: " << c.input;
    }
}

TEST(LogFile, StartsWithByteOrderMark)
{
    TempDir dir;
    {
        LogFile log(dir.file("log.txt"), false, false);
        log << "Launch file: " << "x" << std::endl;
    }
    EXPECT_EQ(TempDir::read(dir.file("log.txt")), "\xEF\xBB\xBFLaunch file: x\n");
}
