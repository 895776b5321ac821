#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "file/LogFile.h"
#include "support/RecordingPlatform.h"
#include "support/TempDir.h"

namespace {

// Archives made by Python's own lzma and zipfile modules, not by our code.
bool python(const std::string& script, const std::string& directory)
{
    const std::string command = "cd '" + directory + "' && python3 -c \"" + script + "\"";
    return std::system(command.c_str()) == 0;
}

class UnpackTest : public ::testing::Test {
protected:
    UnpackTest()
        : mLog(mDir.file("log.txt"), false, true)
        , mPlatform(mLog)
    {
    }

    TempDir mDir;
    LogFile mLog;
    RecordingPlatform mPlatform;
};

} // namespace

TEST_F(UnpackTest, LzmaResultIsPassedOn)
{
    ASSERT_TRUE(python("import lzma; open('launcher.jar.lzma','wb').write("
                       "lzma.compress(b'jar bytes ' * 1000, format=lzma.FORMAT_ALONE))",
                       mDir.path()));
    EXPECT_TRUE(mPlatform.unpackLZMA(mDir.file("launcher.jar.lzma"), mDir.file("launcher.jar")));
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        expected += "jar bytes ";
    }
    EXPECT_EQ(TempDir::read(mDir.file("launcher.jar")), expected);

    mDir.write("broken.lzma", "not an lzma stream at all");
    EXPECT_FALSE(mPlatform.unpackLZMA(mDir.file("broken.lzma"), mDir.file("broken")));
    EXPECT_FALSE(mPlatform.unpackLZMA(mDir.file("missing.lzma"), mDir.file("missing")));
}

TEST_F(UnpackTest, ZipResultIsPassedOn)
{
    ASSERT_TRUE(python("import zipfile; z=zipfile.ZipFile('runtime.zip','w',zipfile.ZIP_DEFLATED); "
                       "z.writestr('1.8/bin/java','#!java'); z.writestr('1.8/release','JAVA_VERSION=1.8'); z.close()",
                       mDir.path()));
    std::filesystem::create_directories(mDir.file("out"));
    EXPECT_TRUE(mPlatform.unpackZip(mDir.file("runtime.zip"), mDir.file("out")));
    EXPECT_EQ(TempDir::read(mDir.file("out/1.8/bin/java")), "#!java");
    EXPECT_EQ(TempDir::read(mDir.file("out/1.8/release")), "JAVA_VERSION=1.8");

    mDir.write("broken.zip", "PK but not really");
    EXPECT_FALSE(mPlatform.unpackZip(mDir.file("broken.zip"), mDir.file("out")));
}
