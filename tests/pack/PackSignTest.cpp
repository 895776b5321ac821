#include <gtest/gtest.h>

#include <filesystem>
#include <json/json.h>

#include <sys/stat.h>

#include <ctime>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";

ChildResult run(const std::vector<std::string>& arguments)
{
    ChildOptions options;
    options.timeoutSeconds = 120;
    options.waitForDescendants = false;
    return ChildProcess::run(arguments, options);
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// What the openssl tool derives as the raw public key, in base64.
std::string opensslPublicKey(const TempDir& dir, const std::string& privateKey)
{
    const std::string der = dir.file("public.der");
    EXPECT_TRUE(run({"openssl", "pkey", "-in", privateKey, "-pubout", "-outform", "DER", "-out", der}).exitStatus == 0);
    const ToolResult encoded = FixtureTools::python(
        "import base64, sys\nprint(base64.b64encode(open(sys.argv[1], 'rb').read()[-32:]).decode())\n", {der});
    return firstLine(encoded.output);
}

// Whether the openssl tool accepts `signatureBase64File` over `message` by the key's public half.
bool opensslVerifies(const TempDir& dir, const std::string& privateKey, const std::string& message,
                     const std::string& signatureBase64File)
{
    const std::string publicPem = dir.file("public.pem");
    const std::string raw = dir.file("signature.bin");
    run({"openssl", "pkey", "-in", privateKey, "-pubout", "-out", publicPem});
    FixtureTools::python("import base64, sys\nopen(sys.argv[2], 'wb').write(base64.b64decode(open(sys.argv[1]).read().strip(), "
                         "validate=True))\n",
                         {signatureBase64File, raw});
    return run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", publicPem, "-rawin", "-in", message, "-sigfile",
                raw})
               .exitStatus == 0;
}

std::string sha256sum(const std::string& path)
{
    return run({"sha256sum", path}).output.substr(0, 64);
}

} // namespace

TEST(PackKeygen, WritesAPrivateKeyOnceAndPrintsItsPublicKey)
{
    TempDir dir;
    const std::string key = dir.file("publisher.pem");
    const ChildResult made = run({pack, "keygen", "--out", key});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(firstLine(made.output), opensslPublicKey(dir, key));
    EXPECT_EQ(firstLine(made.output).size(), 44u) << "32 bytes in base64";

    const std::string before = TempDir::read(key);
    const ChildResult again = run({pack, "keygen", "--out", key});
    EXPECT_EQ(again.exitStatus, 1) << again.output;
    EXPECT_EQ(TempDir::read(key), before) << "an existing key is never replaced";

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {pack, "keygen"}, {pack, "keygen", "--out"}, {pack, "keygen", "--key", dir.file("k")}}) {
        const ChildResult refused = run(bad);
        EXPECT_EQ(refused.exitStatus, 2) << bad.back() << ": " << refused.output;
    }
}

class PackSignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(mDir.file("in"));
        const ToolResult jar = FixtureTools::pythonZip(
            mDir.file("in/launcher.jar"), {{"net/larkspire/launcher/Main.class", "class bytes"}}, false);
        ASSERT_TRUE(jar.ok()) << jar.output;
        mDir.write("in/runtime/lib/jli/libjli.dylib", "jvm library");
        mDir.write("in/runtime/lib/modules", "class library");
        mDir.write("in/Larkspire.app/Contents/MacOS/launcher", "native launcher");
        mKey = mDir.file("publisher.pem");
        ASSERT_EQ(run({pack, "keygen", "--out", mKey}).exitStatus, 0);
    }

    ChildResult release(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> arguments = {pack,
                                              "release",
                                              "--jar",
                                              mDir.file("in/launcher.jar"),
                                              "--runtime",
                                              mDir.file("in/runtime"),
                                              "--runtime-version",
                                              "17",
                                              "--bundle",
                                              mDir.file("in/Larkspire.app"),
                                              "--base-url",
                                              "https://updates.example/lk",
                                              "--out",
                                              mDir.file("out"),
                                              "--runtime-archive"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }

    // The release's file whose name starts with `stem` and ends in `extension`
    // (names carry the file's digest between the two).
    std::string published(const std::string& stem, const std::string& extension) const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("out"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(stem + "-", 0) == 0 && name.size() > extension.size() &&
                name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
                return entry.path().string();
            }
        }
        return std::string();
    }

    Json::Value manifest() const
    {
        Json::Value value;
        std::istringstream text(TempDir::read(mDir.file("out/launcher.json")));
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &value, nullptr));
        return value;
    }

    TempDir mDir;
    std::string mKey;
};

TEST_F(PackSignTest, ASignedReleaseCarriesSerialExpiryAndASignatureOpensslAccepts)
{
    const ChildResult result = release({"--sign", mKey, "--serial", "77", "--valid-days", "3"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(opensslVerifies(mDir, mKey, mDir.file("out/launcher.json"), mDir.file("out/launcher.json.sig")));

    const Json::Value value = manifest();
    EXPECT_EQ(value["serial"].asInt64(), 77);
    const ToolResult expires = FixtureTools::python(
        "import datetime, sys, time\n"
        "t = datetime.datetime.strptime(sys.argv[1], '%Y-%m-%dT%H:%M:%SZ').replace(tzinfo=datetime.timezone.utc)\n"
        "print(int(t.timestamp() - time.time()))\n",
        {value["expires"].asString()});
    ASSERT_TRUE(expires.ok()) << value["expires"].asString() << ": " << expires.output;
    const long seconds = std::stol(expires.output);
    EXPECT_GT(seconds, 3 * 86400 - 120);
    EXPECT_LE(seconds, 3 * 86400);

    // Beside every "sha1" a "sha256" of the same file.
    EXPECT_EQ(value["java"]["sha256"].asString(), sha256sum(mDir.file("in/launcher.jar")));
    EXPECT_EQ(value["java"]["lzma"]["sha256"].asString(), sha256sum(published("launcher", ".jar.lzma")));
    EXPECT_EQ(value["osx"]["64"]["jre"]["sha256"].asString(), sha256sum(published("runtime-17", ".zip.lzma")));
    EXPECT_EQ(value["osx"]["downloadsha256"].asString(), sha256sum(published("native", ".zip")));

    // Edited after signing, the same signature no longer holds.
    mDir.write("out/launcher.json", TempDir::read(mDir.file("out/launcher.json")) + " ");
    EXPECT_FALSE(opensslVerifies(mDir, mKey, mDir.file("out/launcher.json"), mDir.file("out/launcher.json.sig")));
}

TEST_F(PackSignTest, WithoutSignTheSerialIsTheReleaseTimeAndNoSignatureIsLeft)
{
    ASSERT_EQ(release({"--sign", mKey}).exitStatus, 0);
    const long long before = static_cast<long long>(std::time(nullptr));
    const ChildResult result = release({});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const long long serial = manifest()["serial"].asInt64();
    EXPECT_GE(serial, before);
    EXPECT_LE(serial, static_cast<long long>(std::time(nullptr)));
    EXPECT_FALSE(manifest().isMember("expires"));
    EXPECT_EQ(TempDir::read(mDir.file("out/launcher.json.sig")), "") << "a stale signature is removed";
}

TEST_F(PackSignTest, RefusesABadKeyBeforePackingAnything)
{
    mDir.write("not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string ecKey = mDir.file("ec.pem");
    ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecKey})
                  .exitStatus,
              0);
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } cases[] = {
        {"no such key", {"--sign", mDir.file("missing.pem")}},
        {"no PEM key", {"--sign", mDir.file("not-a-key.pem")}},
        {"a key of another kind", {"--sign", ecKey}},
    };
    for (const auto& c : cases) {
        const ChildResult result = release(c.extra);
        EXPECT_EQ(result.exitStatus, 1) << c.name << ": " << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << c.name << ": " << result.output;
        EXPECT_EQ(TempDir::read(mDir.file("out/launcher.json")), "") << c.name;
        EXPECT_EQ(TempDir::read(mDir.file("out/launcher.jar.lzma")), "") << c.name << ": nothing packed";
    }
}
