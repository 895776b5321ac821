#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "file/File.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";

ChildResult run(const std::vector<std::string>& arguments)
{
    ChildOptions options;
    options.timeoutSeconds = 120;
    options.waitForDescendants = false;
    return ChildProcess::run(arguments, options);
}

// Decompressed by Python's lzma, not by our own unpacker.
std::string pythonUnlzma(const std::string& path, const std::string& target)
{
    run({"python3", "-c",
         "import lzma, sys\n"
         "data = lzma.decompress(open(sys.argv[1], 'rb').read(), format=lzma.FORMAT_ALONE)\n"
         "open(sys.argv[2], 'wb').write(data)\n",
         path, target});
    return TempDir::read(target);
}

std::string unzipList(const std::string& archive)
{
    return run({"unzip", "-Z1", archive}).output;
}

class PackReleaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mJar = mDir.write("in/launcher.jar", "PK jar bytes");
        mDir.write("in/runtime/lib/jli/libjli.dylib", "jvm library");
        mDir.write("in/runtime/bin/java", "java program");
        mDir.write("in/Larkspire.app/Contents/MacOS/launcher", "native launcher");
        mDir.write("in/Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "updater");
    }

    std::vector<std::string> arguments() const
    {
        return {pack,        "release",          "--jar",          mJar,
                "--runtime", mDir.file("in/runtime"), "--runtime-version", "17.0.9+9",
                "--bundle",  mDir.file("in/Larkspire.app"), "--base-url", "https://updates.example/lk/",
                "--out",     mDir.file("out")};
    }

    TempDir mDir;
    std::string mJar;
};

// The byte count of a file as read back, to compare with a manifest "size".
Json::UInt64 bytesOf(const std::string& path)
{
    return TempDir::read(path).size();
}

TEST_F(PackReleaseTest, WritesArchivesAndManifestWithEveryUrlSizeAndDigest)
{
    const ChildResult result = run(arguments());
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    Json::Value manifest;
    std::istringstream text(TempDir::read(mDir.file("out/launcher.json")));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &manifest, nullptr));

    const std::string base = "https://updates.example/lk/";
    EXPECT_EQ(manifest["java"]["sha1"].asString(), File(mJar).getSHA1());
    EXPECT_EQ(manifest["java"]["lzma"]["url"].asString(), base + "launcher.jar.lzma");
    EXPECT_EQ(manifest["java"]["lzma"]["sha1"].asString(), File(mDir.file("out/launcher.jar.lzma")).getSHA1());
    ASSERT_TRUE(manifest["java"]["lzma"]["size"].isUInt64());
    EXPECT_EQ(manifest["java"]["lzma"]["size"].asUInt64(), bytesOf(mDir.file("out/launcher.jar.lzma")));
    EXPECT_EQ(pythonUnlzma(mDir.file("out/launcher.jar.lzma"), mDir.file("check.jar")), "PK jar bytes");

    const Json::Value& osx = manifest["osx"];
    EXPECT_EQ(osx["apphash"].asString(), File(mDir.file("in/Larkspire.app/Contents/MacOS/launcher")).getSHA1());
    EXPECT_EQ(osx["applink"].asString(), base + "native.zip");
    EXPECT_EQ(osx["downloadhash"].asString(), File(mDir.file("out/native.zip")).getSHA1());
    ASSERT_TRUE(osx["appsize"].isUInt64());
    EXPECT_EQ(osx["appsize"].asUInt64(), bytesOf(mDir.file("out/native.zip")));
    EXPECT_EQ(unzipList(mDir.file("out/native.zip")),
              "Contents/\nContents/Larkspire Updater.app/\nContents/Larkspire Updater.app/Contents/\n"
              "Contents/Larkspire Updater.app/Contents/MacOS/\n"
              "Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater\nContents/MacOS/\n"
              "Contents/MacOS/launcher\n");

    const Json::Value& jre = osx["64"]["jre"];
    EXPECT_EQ(jre["version"].asString(), "17.0.9+9");
    EXPECT_EQ(jre["url"].asString(), base + "runtime-17.0.9+9.zip.lzma");
    EXPECT_EQ(jre["sha1"].asString(), File(mDir.file("out/runtime-17.0.9+9.zip.lzma")).getSHA1());
    ASSERT_TRUE(jre["size"].isUInt64());
    EXPECT_EQ(jre["size"].asUInt64(), bytesOf(mDir.file("out/runtime-17.0.9+9.zip.lzma")));
    pythonUnlzma(mDir.file("out/runtime-17.0.9+9.zip.lzma"), mDir.file("runtime.zip"));
    EXPECT_EQ(unzipList(mDir.file("runtime.zip")), "bin/\nbin/java\nlib/\nlib/jli/\nlib/jli/libjli.dylib\n");
    EXPECT_FALSE(File(mDir.file("out/runtime-17.0.9+9.zip")).exist()) << "the intermediate ZIP stays behind";
}

TEST_F(PackReleaseTest, RefusesBadInputWithOneLineAndNoManifest)
{
    const struct {
        const char* name;
        std::string option;
        std::string value; // "" drops the option
        std::string message;
    } cases[] = {
        {"missing option", "--base-url", "", "missing --base-url"},
        {"version that climbs out", "--runtime-version", "..", "plain directory name"},
        {"version with a slash", "--runtime-version", "a/b", "plain directory name"},
        {"not a bundle", "--bundle", "in/runtime", "Contents/MacOS/launcher is missing"},
        {"not a runtime", "--runtime", "in/Larkspire.app", "lib/jli/libjli.dylib is missing"},
        {"base URL without scheme", "--base-url", "updates.example/lk", "https://"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = arguments();
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == c.option) {
                if (c.value.empty()) {
                    args.erase(args.begin() + i, args.begin() + i + 2);
                } else {
                    // Values under "in/" name the test's own inputs.
                    args[i + 1] = c.value.rfind("in/", 0) == 0 ? mDir.file(c.value) : c.value;
                }
                break;
            }
        }
        const ChildResult result = run(args);
        EXPECT_NE(result.exitStatus, 0) << c.name;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        EXPECT_FALSE(File(mDir.file("out/launcher.json")).exist()) << c.name;
    }
}

} // namespace
