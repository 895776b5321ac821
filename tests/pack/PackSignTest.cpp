#include <gtest/gtest.h>

#include <filesystem>
#include <json/json.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/PublisherKey.h"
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

// How far ahead an RFC 3339 time is, as Python's datetime reads it.
long secondsUntil(const std::string& time)
{
    const ToolResult left = FixtureTools::python(
        "import datetime, sys, time\n"
        "t = datetime.datetime.strptime(sys.argv[1], '%Y-%m-%dT%H:%M:%SZ').replace(tzinfo=datetime.timezone.utc)\n"
        "print(int(t.timestamp() - time.time()))\n",
        {time});
    EXPECT_TRUE(left.ok()) << time << ": " << left.output;
    return left.ok() ? std::stol(left.output) : 0;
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
            mDir.file("in/launcher.jar"),
            {{"net/larkspire/launcher/Main.class", FixtureTools::classFile("net/larkspire/launcher/Main")}}, false);
        ASSERT_TRUE(jar.ok()) << jar.output;
        mDir.write("in/runtime/lib/jli/libjli.dylib", "jvm library");
        mDir.write("in/runtime/lib/modules", "class library");
        mDir.write("in/runtime/release", "JAVA_VERSION=\"17\"\nMODULES=\"java.base\"\n");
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

    // The bundle's Info.plist, with LKPublicKey set to `publicKeys` unless that is "".
    void trust(const std::string& publicKeys) const
    {
        Json::Value entries(Json::objectValue);
        entries["CFBundleExecutable"] = "launcher";
        if (!publicKeys.empty()) {
            entries["LKPublicKey"] = publicKeys;
        }
        PublisherKey::plist(mDir.file("in/Larkspire.app/Contents/Info.plist"), Json::FastWriter().write(entries), false);
    }

    // Every file in --out with its bytes.
    std::map<std::string, std::string> outFiles() const
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("out"), ec)) {
            files[entry.path().filename().string()] = TempDir::read(entry.path().string());
        }
        return files;
    }

    // The lines of launcher.json.sig, each in a file of its own for the openssl tool.
    std::vector<std::string> signatureLineFiles() const
    {
        std::vector<std::string> files;
        std::istringstream lines(TempDir::read(mDir.file("out/launcher.json.sig")));
        for (std::string line; std::getline(lines, line);) {
            files.push_back(mDir.write("line-" + std::to_string(files.size() + 1) + ".sig", line + "\n"));
        }
        return files;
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
    ASSERT_TRUE(value["expires"].isString());
    const long seconds = secondsUntil(value["expires"].asString());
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
    ASSERT_EQ(release({"--sign", mKey, "--serial", "5"}).exitStatus, 0);
    const long long before = static_cast<long long>(std::time(nullptr));
    const ChildResult result = release({});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const long long serial = manifest()["serial"].asInt64();
    EXPECT_GE(serial, before);
    EXPECT_LE(serial, static_cast<long long>(std::time(nullptr)));
    EXPECT_EQ(TempDir::read(mDir.file("out/launcher.json.sig")), "") << "a stale signature is removed";
}

// A manifest expires a year after its release unless the publisher says
// otherwise; one that never expires says so with --no-expiry.
TEST_F(PackSignTest, TheManifestExpiresAYearOnUnlessAskedOtherwise)
{
    const struct {
        const char* name;
        std::vector<std::string> extra;
        long days; // 0: no "expires"
    } cases[] = {
        {"by default", {}, 365},
        {"--valid-days 10", {"--valid-days", "10"}, 10},
        {"--valid-days at its largest", {"--valid-days", "3650"}, 3650},
        {"--no-expiry", {"--no-expiry"}, 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(mDir.file("out"));
        const ChildResult result = release(c.extra);
        ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.output;
        const Json::Value value = manifest();
        if (c.days == 0) {
            EXPECT_FALSE(value.isMember("expires")) << c.name;
            continue;
        }
        const long seconds = secondsUntil(value["expires"].asString());
        EXPECT_GT(seconds, c.days * 86400 - 120) << c.name << ": " << value["expires"].asString();
        EXPECT_LE(seconds, c.days * 86400) << c.name << ": " << value["expires"].asString();
    }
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

// A key rotation in two releases: the first is signed by the old and the new
// key and lists the new one, which players adopt; from then on the new key
// alone is trusted through the previous release's "keys", which do not carry
// over to a release that lists none.
TEST_F(PackSignTest, ARotationSignsWithTheOldAndTheNewKeyAndListsTheNewOne)
{
    const PublisherKey oldKey;
    const PublisherKey newKey;
    trust(oldKey.publicKeyBase64());
    const ChildResult first = release({"--sign", oldKey.privateKeyPath(), "--sign", newKey.privateKeyPath(), "--keys",
                                       newKey.publicKeyBase64(), "--serial", "10"});
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    const std::string manifestPath = mDir.file("out/launcher.json");
    std::vector<std::string> lines = signatureLineFiles();
    ASSERT_EQ(lines.size(), 2u) << TempDir::read(mDir.file("out/launcher.json.sig"));
    EXPECT_TRUE(opensslVerifies(mDir, oldKey.privateKeyPath(), manifestPath, lines[0]));
    EXPECT_TRUE(opensslVerifies(mDir, newKey.privateKeyPath(), manifestPath, lines[1]));
    EXPECT_FALSE(opensslVerifies(mDir, newKey.privateKeyPath(), manifestPath, lines[0])) << "one line per key, in order";
    Json::Value listed(Json::arrayValue);
    listed.append(newKey.publicKeyBase64());
    EXPECT_EQ(manifest()["keys"], listed);

    // The new key alone, for players of the old bundle: trusted through "keys".
    const ChildResult second = release({"--sign", newKey.privateKeyPath(), "--keys",
                                        newKey.publicKeyBase64() + ", " + oldKey.publicKeyBase64(), "--serial", "20"});
    ASSERT_EQ(second.exitStatus, 0) << second.output;
    lines = signatureLineFiles();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(opensslVerifies(mDir, newKey.privateKeyPath(), manifestPath, lines[0]));
    listed.append(oldKey.publicKeyBase64());
    EXPECT_EQ(manifest()["keys"], listed);

    const ChildResult third = release({"--sign", newKey.privateKeyPath(), "--serial", "30"});
    ASSERT_EQ(third.exitStatus, 0) << third.output;
    EXPECT_FALSE(manifest().isMember("keys"));
    const ChildResult fourth = release({"--sign", newKey.privateKeyPath(), "--serial", "40"});
    EXPECT_EQ(fourth.exitStatus, 1) << "LKPublicKey names the old key only, the last release listed none: "
                                    << fourth.output;
}

// Each of these releases would leave every player on the version they have
// (or the publisher with no way to reach them): each is refused with one line,
// and --out keeps what it held.
TEST_F(PackSignTest, RefusesAReleaseThatWouldStrandPlayers)
{
    const PublisherKey trusted;
    const PublisherKey other;
    const std::string key = trusted.privateKeyPath();
    const std::string T = trusted.publicKeyBase64();
    const std::string listsT = "{\"serial\": 5, \"keys\": [\"" + T + "\"]}";
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string ahead = std::to_string(now + 100000);
    std::string seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen += T + ",";
    }
    const struct {
        const char* name;
        std::string publicKeys;  // LKPublicKey; "" for none
        std::string previous;    // out/launcher.json before; "" for none
        std::vector<std::string> extra;
        int status;
        std::string message;
    } cases[] = {
        {"signed by a key players do not trust", T, "", {"--sign", other.privateKeyPath()}, 1,
         "none of the --sign keys is trusted by players"},
        {"unsigned, for a bundle with LKPublicKey", T, "", {}, 1, "players trust signed manifests only"},
        {"unsigned, after a release that listed keys", "", listsT, {}, 1, "give --sign"},
        {"signed by a key the last release did not list", "", listsT, {"--sign", other.privateKeyPath()}, 1,
         "none of the --sign keys is trusted by players"},
        {"an LKPublicKey that is no key", "not base64!", "", {"--sign", key}, 1, "is malformed"},
        {"an LKPublicKey with one bad key of two", T + ", AAAA", "", {"--sign", key}, 1, "is malformed"},
        {"last release's keys that are no list", "", "{\"serial\": 5, \"keys\": \"" + T + "\"}", {"--sign", key}, 1,
         "\"keys\" of " + mDir.file("out/launcher.json") + " are malformed"},
        {"--keys without a --sign key among them", T, "", {"--sign", key, "--keys", other.publicKeyBase64()}, 2,
         "--keys lists none of the --sign keys"},
        {"--keys without --sign", "", "", {"--keys", T}, 2, "--keys lists none of the --sign keys"},
        {"--keys that is no key", T, "", {"--sign", key, "--keys", "AAAA"}, 2, "--keys needs 1 to 16"},
        {"--keys with 17 keys", T, "", {"--sign", key, "--keys", seventeen}, 2, "--keys needs 1 to 16"},
        {"--serial equal to the last release's", "", "{\"serial\": 500}", {"--serial", "500"}, 1,
         "--serial 500 is not above 500, the serial of the previous release"},
        {"--serial below the last release's", "", "{\"serial\": 500}", {"--serial", "499"}, 1,
         "--serial 499 is not above 500"},
        {"the release time not above the last serial", "", "{\"serial\": " + ahead + "}", {}, 1,
         "has the clock moved back? give --serial above " + ahead},
        {"a last release that is no manifest", "", "<html>", {}, 1, "is no release manifest"},
        {"a last serial that is no whole number", "", "{\"serial\": 1.5}", {}, 1, "holds no readable serial"},
        {"a serial more than ten years ahead", "", "", {"--serial", std::to_string(now + 315576000 + 3600)}, 2,
         "more than ten years of seconds (315576000) above the release time"},
        {"--no-expiry with --valid-days", "", "", {"--no-expiry", "--valid-days", "3"}, 2,
         "--no-expiry and --valid-days exclude each other"},
    };
    for (const auto& c : cases) {
        fs::remove_all(mDir.file("out"));
        if (!c.previous.empty()) {
            mDir.write("out/launcher.json", c.previous);
        }
        trust(c.publicKeys);
        const std::map<std::string, std::string> before = outFiles();
        const ChildResult result = release(c.extra);
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << c.name << ": " << result.output;
        EXPECT_EQ(outFiles(), before) << c.name << ": --out is left as it was";
    }

    // A rotation needs one trusted key among several, in any order.
    trust(T);
    fs::remove_all(mDir.file("out"));
    const ChildResult rotation = release({"--sign", other.privateKeyPath(), "--sign", key});
    EXPECT_EQ(rotation.exitStatus, 0) << rotation.output;
}
