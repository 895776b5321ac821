/*
 * Makes a small release with larkspire-pack, serves it from a local HTTPS server and runs the
 * program's "check" command against it. The fixture keeps the release files in memory; each test
 * changes a copy or swaps single routes, then looks at the exit status and the report lines. Those
 * lines begin with a word such as ok, skipped, WARNING, MISMATCH, FAILED or EXPIRED, padded to a
 * fixed width, so the blanks in the expected strings matter. Signatures are made with the openssl
 * program, which keeps the check independent of the project's own signing code.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "archive/SHA256.h"
#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/PublisherKey.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";

// The environment entries are for the child alone, so the test process and its other children keep
// theirs.
ChildResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    ChildOptions options;
    options.timeoutSeconds = 120;
    options.waitForDescendants = false;
    options.environment = environment;
    return ChildProcess::run(arguments, options);
}

std::string firstLine(const std::string& text)
{
    // Without a line end, find gives npos and substr returns the whole text, so output of one
    // unfinished line works too.
    return text.substr(0, text.find('\n'));
}

// An Ed25519 key made and used by the openssl program, not by our code.
struct OpenSslKey {
    // The path of the private key file, not its contents: sign() hands it to openssl.
    std::string pem;
    std::string publicBase64; // the raw 32-byte key
    // The same public key in its DER wrapping, since --public-key is tested with both forms.
    std::string publicDerBase64;

    static OpenSslKey make(const TempDir& dir, const std::string& name)
    {
        // The files are named after the key, so several keys can share one directory.
        OpenSslKey key;
        key.pem = dir.file(name + ".pem");
        run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.pem});
        run({"openssl", "pkey", "-in", key.pem, "-pubout", "-outform", "DER", "-out", dir.file(name + ".der")});
        const std::string der = TempDir::read(dir.file(name + ".der"));
        // In DER an Ed25519 public key is a 12-byte header followed by the key itself, 44 bytes in
        // all, so the last 32 are the raw key.
        dir.write(name + ".raw", der.substr(der.size() - 32));
        // With -A openssl writes the base64 text without breaking it into lines, so the first line
        // is all of it.
        key.publicBase64 = firstLine(run({"openssl", "base64", "-A", "-in", dir.file(name + ".raw")}).output);
        key.publicDerBase64 = firstLine(run({"openssl", "base64", "-A", "-in", dir.file(name + ".der")}).output);
        return key;
    }

    std::string sign(const TempDir& dir, const std::string& bytes) const
    {
        // The input and the signature have fixed names that each call overwrites, so the result is
        // returned as text and calls must not run at the same time in one directory.
        const std::string in = dir.write("to-sign", bytes);
        // Ed25519 signs the message itself, not a digest made beforehand, hence -rawin.
        run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", in, "-out", dir.file("sig.bin")});
        // The 64 bytes of a signature become 88 base64 characters. The line end makes the result
        // one complete line, so several signatures can simply be joined.
        return firstLine(run({"openssl", "base64", "-A", "-in", dir.file("sig.bin")}).output) + "\n";
    }
};

// A small release made by larkspire-pack, served over loopback HTTPS.
class PackCheckTest : public ::testing::Test {
protected:
    // Builds the release once per test and reads it into mFiles. Nothing is served yet: a test
    // calls serve() or sets its own routes.
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ok());
        fs::create_directories(mDir.file("in"));
        // The jar holds a minimal main class, and the bundle below holds short texts in place of
        // real programs; the release command accepts these, and the archives stay small.
        const ToolResult jar = FixtureTools::pythonZip(
            mDir.file("in/launcher.jar"),
            {{"net/larkspire/launcher/Main.class", FixtureTools::classFile("net/larkspire/launcher/Main")}}, false);
        ASSERT_TRUE(jar.ok()) << jar.output;
        mDir.write("in/Game.app/Contents/MacOS/launcher", "native launcher");
        mDir.write("in/Game.app/Contents/runtime/jre-x64/17/lib/modules", "class library");
        mDir.write("in/Game.app/Contents/runtime/jre-x64/17/lib/jli/libjli.dylib", "jvm library");
        mDir.write("in/Game.app/Contents/runtime/jre-x64/17/release", "JAVA_VERSION=\"17\"\nMODULES=\"java.base\"\n");
        const ChildResult made =
            run({pack, "release", "--jar", mDir.file("in/launcher.jar"), "--bundle", mDir.file("in/Game.app"),
                 "--runtime-archive", "--base-url", mServer.url("/lk"), "--out", mDir.file("release")});
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("release"))) {
            // Keyed by bare file name, which is also the last part of the address under /lk/.
            mFiles[entry.path().filename().string()] = TempDir::read(entry.path().string());
        }
        // Kept as the exact bytes, because a signature covers the text and not the parsed JSON.
        mManifest = mFiles["launcher.json"];
    }

    void serve() const
    {
        for (const auto& file : mFiles) {
            mServer.route("/lk/" + file.first, TestHttpServer::Response::text(200, file.second));
        }
    }

    // Finds a release file by the start of its name, so the tests need not know the rest of it. It
    // gives the first match in name order, or an empty string if there is none.
    std::string fileNamed(const std::string& prefix) const
    {
        for (const auto& file : mFiles) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            if (file.first.rfind(prefix, 0) == 0) {
                return file.first;
            }
        }
        return std::string();
    }

    // Checks the served manifest unless another address is given; the extra arguments follow the
    // address.
    ChildResult check(const std::vector<std::string>& extra = {}, const std::string& url = "") const
    {
        std::vector<std::string> arguments = {pack, "check", url.empty() ? mServer.url("/lk/launcher.json") : url};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The server's certificate comes from the test's own authority, so the child is told to
        // trust that file; otherwise the HTTPS connection would be refused.
        return run(arguments, {"SSL_CERT_FILE=" + mServer.caFile(), "http_proxy", "https_proxy", "HTTPS_PROXY",
                               "all_proxy", "ALL_PROXY"});
    }

    TempDir mDir;
    // Mutable so that the const helpers can set routes on it.
    mutable TestHttpServer mServer{TestHttpServer::Scheme::Https};
    std::map<std::string, std::string> mFiles;
    std::string mManifest;
};

// No key is given, so the signature is reported as skipped and the release still counts as good.
TEST_F(PackCheckTest, APublishedReleaseChecksOutLineByLine)
{
    serve();
    const ChildResult result = check();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The two blanks after "jar", "native" and "index" keep the line for the download apart from
    // the one for the contents: "ok       jar  " does not match "ok       jar (unpacked)".
    for (const char* line : {"ok       manifest", "skipped  signature", "ok       jar  ", "ok       jar (unpacked)",
                                    "ok       native  ", "ok       native (launcher)", "ok       index  ",
                                    "ok       index (entries)", "ok       runtime  "}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
    EXPECT_NE(result.output.find("release ok\n"), std::string::npos) << result.output;
}

TEST_F(PackCheckTest, EveryFaultOfTheHostIsOneLineAndExitOne)
{
    const std::string jar = fileNamed("launcher-");
    const std::string native = fileNamed("native-");
    const std::string runtime = fileNamed("runtime-");
    // A file that cannot be fetched is FAILED, one that arrives with the wrong bytes is MISMATCH.
    // Flipping one bit of the fourth byte keeps the size, so the digest has to find it. One byte
    // too many is still a MISMATCH, whereas 100000 too many end the download as FAILED.
    const struct {
        const char* name;
        // Changes the copy of the files that is about to be served; null where the address alone
        // is wrong.
        std::function<void(std::map<std::string, std::string>&)> edit;
        std::string url; // "" for the served manifest
        std::string line;
    } cases[] = {
        {"wrong port", nullptr, "https://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) + "/lk/launcher.json",
         "FAILED   manifest"},
        {"no manifest", [](auto& files) { files.erase("launcher.json"); }, "", "FAILED   manifest"},
        {"manifest that is no JSON", [](auto& files) { files["launcher.json"] = "<html>"; }, "", "not a JSON object"},
        {"missing file", [&](auto& files) { files.erase(native); }, "", "FAILED   native  "},
        {"tampered file, same size", [&](auto& files) { files[runtime][3] ^= 1; }, "", "MISMATCH runtime  "},
        {"longer file", [&](auto& files) { files[native] += "x"; }, "", "MISMATCH native  "},
        {"much longer file", [&](auto& files) { files[native] += std::string(100000, 'x'); }, "", "FAILED   native  "},
        {"shorter file", [&](auto& files) { files[jar].pop_back(); }, "", "MISMATCH jar  "},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that faults do not add up.
        std::map<std::string, std::string> files = mFiles;
        if (c.edit) {
            c.edit(files);
        }
        for (const auto& file : files) {
            mServer.route("/lk/" + file.first, TestHttpServer::Response::text(200, file.second));
        }
        // Routes stay from one round to the next, so a file that the edit erased must be answered
        // with 404 explicitly. The manifest erased in the second case, for instance, was served in
        // the first.
        for (const auto& file : mFiles) {
            if (!files.count(file.first)) {
                mServer.route("/lk/" + file.first, TestHttpServer::Response::text(404, "gone"));
            }
        }
        const ChildResult result = check({}, c.url);
        EXPECT_EQ(result.exitStatus, 1) << c.name << "\n" << result.output;
        EXPECT_NE(result.output.find(c.line), std::string::npos) << c.name << "\n" << result.output;
    }
}

// A parse error is recorded as a test failure but does not stop the caller, which then gets
// whatever value there is.
Json::Value parsed(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
    return value;
}

// The layout may differ from that of the packer, so sizes and digests have to be taken from this
// text and not from the original file.
std::string written(const Json::Value& value)
{
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

// The launcher's entry, the file that every bundle has.
Json::Value& launcherEntry(Json::Value& index)
{
    // The loop variable is a reference and so is the result: an edit through it changes the index
    // that was passed in.
    for (Json::Value& entry : index["entries"]) {
        if (entry["path"] == "Contents/MacOS/launcher") {
            return entry;
        }
    }
    ADD_FAILURE() << "no launcher entry";
    // A reference must be returned even when nothing was found; the failure above is already
    // recorded.
    return index;
}

// A served index that its manifest names with the right size and SHA-256, so
// that only the comparison with the package can find what was changed.
TEST_F(PackCheckTest, AnIndexThatDoesNotDescribeThePackageIsAMismatch)
{
    const std::string indexName = fileNamed("index-");
    ASSERT_FALSE(indexName.empty());
    // Most cases alter one value, and the report must name the entry and the field. Adding 1 to
    // the offset or flipping the lowest bit of the CRC yields a value that differs from the real
    // one whatever that was. The last case replaces the whole index with a JSON string, which is
    // well-formed but no index.
    const struct {
        const char* name;
        std::function<void(Json::Value&)> edit;
        std::string detail;
    } cases[] = {
        {"entry digest", [](Json::Value& i) { launcherEntry(i)["sha256"] = std::string(64, '0'); },
         "Contents/MacOS/launcher: sha256"},
        {"data offset", [](Json::Value& i) { launcherEntry(i)["dataOffset"] = launcherEntry(i)["dataOffset"].asUInt64() + 1; },
         "Contents/MacOS/launcher: dataOffset"},
        {"entry CRC", [](Json::Value& i) { launcherEntry(i)["crc32"] = launcherEntry(i)["crc32"].asUInt() ^ 1; },
         "Contents/MacOS/launcher: crc32"},
        {"entry mode", [](Json::Value& i) { launcherEntry(i)["mode"] = 0777; }, "Contents/MacOS/launcher: mode"},
        {"an entry left out", [](Json::Value& i) { i["entries"].resize(i["entries"].size() - 1); }, "entries, not"},
        {"another package", [](Json::Value& i) { i["package"]["sha256"] = std::string(64, 'a'); }, "package sha256"},
        {"no index", [](Json::Value& i) { i = Json::Value("index"); }, "no index: "},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> files = mFiles;
        Json::Value index = parsed(files[indexName]);
        c.edit(index);
        // The order from here on matters: first the index text is final, then its size and digest
        // go into the manifest, then the manifest is written. Measured earlier, they would
        // describe the unedited index and the download check would fail first.
        files[indexName] = written(index);
        Json::Value manifest = parsed(files["launcher.json"]);
        manifest["osx"]["index"]["size"] = Json::UInt64(files[indexName].size());
        manifest["osx"]["index"]["sha256"] = SHA256::of(files[indexName]);
        files["launcher.json"] = written(manifest);
        for (const auto& file : files) {
            mServer.route("/lk/" + file.first, TestHttpServer::Response::text(200, file.second));
        }
        const ChildResult result = check();
        EXPECT_EQ(result.exitStatus, 1) << c.name << "\n" << result.output;
        // The download itself must pass; otherwise the case would not reach the comparison it is
        // meant for.
        EXPECT_NE(result.output.find("ok       index  "), std::string::npos) << c.name << "\n" << result.output;
        const size_t line = result.output.find("MISMATCH index (entries)  ");
        ASSERT_NE(line, std::string::npos) << c.name << "\n" << result.output;
        // The text is cut at the mismatch line and then at its end, so the detail has to stand in
        // that line and not elsewhere in the output.
        EXPECT_NE(firstLine(result.output.substr(line)).find(c.detail), std::string::npos)
            << c.name << "\n" << result.output;
    }
}

TEST_F(PackCheckTest, TheIndexDownloadIsCheckedAndOptional)
{
    const std::string indexName = fileNamed("index-");
    std::map<std::string, std::string> files = mFiles;
    // One blank makes the file a byte longer than the manifest says, while the JSON means the same
    // as before.
    files[indexName] += " ";
    for (const auto& file : files) {
        mServer.route("/lk/" + file.first, TestHttpServer::Response::text(200, file.second));
    }
    ChildResult result = check();
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_NE(result.output.find("MISMATCH index  "), std::string::npos) << result.output;
    // An index that failed its download check is not compared with the package, so no line about
    // its entries appears at all.
    EXPECT_EQ(result.output.find("index (entries)"), std::string::npos) << result.output;

    Json::Value manifest = parsed(mFiles["launcher.json"]);
    manifest["osx"].removeMember("index");
    // The longer index is still being served. As this manifest no longer names one, the index is
    // skipped and the release is good.
    mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, written(manifest)));
    result = check();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("skipped  index  "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("release ok\n"), std::string::npos) << result.output;
}

TEST_F(PackCheckTest, VerifiesTheSignatureAndRefusesEveryBadOne)
{
    const OpenSslKey key = OpenSslKey::make(mDir, "publisher");
    const OpenSslKey other = OpenSslKey::make(mDir, "other");
    // An empty key would mean that openssl did not produce one, and every case below would then
    // fail for the wrong reason.
    ASSERT_FALSE(key.publicBase64.empty());
    const std::string good = key.sign(mDir, mManifest);
    serve();
    // The bad signature is 88 characters and decodes to 64 bytes, so it has the right length and
    // fails in the verification itself. The truncated one keeps 40 characters, which is 30 bytes.
    // The edited manifest has one more blank: the same JSON, but other bytes than were signed.
    const struct {
        const char* name;
        std::string signature; // "" serves no .sig
        std::string manifest;
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {"good signature", good, mManifest, {"--public-key", key.publicBase64}, "ok       signature"},
        {"good signature, DER key", good, mManifest, {"--public-key", key.publicDerBase64}, "ok       signature"},
        {"bad signature", std::string(86, 'A') + "==\n", mManifest, {"--public-key", key.publicBase64},
         "MISMATCH signature"},
        {"signature from another key", other.sign(mDir, mManifest), mManifest, {"--public-key", key.publicBase64},
         "MISMATCH signature"},
        {"truncated signature", good.substr(0, 40) + "\n", mManifest, {"--public-key", key.publicBase64},
         "MISMATCH signature"},
        {"missing .sig", "", mManifest, {"--public-key", key.publicBase64}, "FAILED   signature"},
        {"manifest edited after signing", good, mManifest + " ", {"--public-key", key.publicBase64},
         "MISMATCH signature"},
    };
    for (const auto& c : cases) {
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, c.manifest));
        // A missing signature has to be answered with 404 here, since the route from the round
        // before would otherwise still serve one.
        mServer.route("/lk/launcher.json.sig", c.signature.empty() ? TestHttpServer::Response::text(404, "none")
                                                                   : TestHttpServer::Response::text(200, c.signature));
        const ChildResult result = check(c.options);
        // The expected exit status follows from the expected line; within the loop this name hides
        // the signature of the same name.
        const bool good = c.line.rfind("ok", 0) == 0;
        EXPECT_EQ(result.exitStatus, good ? 0 : 1) << c.name << "\n" << result.output;
        EXPECT_NE(result.output.find(c.line), std::string::npos) << c.name << "\n" << result.output;
    }

    // The key may come from the bundle, as the launcher reads it.
    ASSERT_EQ(run({pack, "bundle", "--name", "Game", "--manifest-url", mServer.url("/lk/launcher.json"),
                   "--public-key", key.publicBase64, "--no-runtime", "--out", mDir.file("Game.app")})
                  .exitStatus,
              0);
    // The last case left the edited manifest on the server, so the released one is put back.
    mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, mManifest));
    // Signed with the other key on purpose. If the key in the bundle were not read, the signature
    // would be skipped; a mismatch shows that it was used.
    mServer.route("/lk/launcher.json.sig", TestHttpServer::Response::text(200, other.sign(mDir, mManifest)));
    const ChildResult fromBundle = check({"--bundle", mDir.file("Game.app")});
    EXPECT_EQ(fromBundle.exitStatus, 1) << fromBundle.output;
    EXPECT_NE(fromBundle.output.find("MISMATCH signature"), std::string::npos) << fromBundle.output;
}

// A rotated release: launcher.json.sig may hold several lines and the
// checker several keys; one line verifying with one key is enough, as for the
// launcher. The bundle's LKPublicKey may list several keys too.
TEST_F(PackCheckTest, VerifiesWithSeveralKeysAndSeveralSignatureLines)
{
    // The keys a and b are the ones the cases trust, one or both at a time; c is never among them
    // and supplies the lines that must not verify.
    const OpenSslKey a = OpenSslKey::make(mDir, "a");
    const OpenSslKey b = OpenSslKey::make(mDir, "b");
    const OpenSslKey c = OpenSslKey::make(mDir, "c");
    const std::string byA = a.sign(mDir, mManifest);
    const std::string byB = b.sign(mDir, mManifest);
    const std::string byC = c.sign(mDir, mManifest);
    std::string sixteenBad;
    for (int i = 0; i < 16; ++i) {
        // Each signature ends with a line end, so this gives 16 complete lines.
        sixteenBad += byC;
    }
    const std::string bundle = mDir.file("Game.app");
    // For this check the bundle needs just a launcher and an Info.plist; the plist is written
    // below, before the loop runs.
    mDir.write("Game.app/Contents/MacOS/launcher", "native launcher");
    // At most 16 signature lines are considered. Cutting one line off sixteenBad leaves 15, so the
    // good line is the 16th and is accepted; after all 16 it is the 17th and the result is a
    // mismatch. Keys may be separated by a comma, a blank or both.
    const struct {
        const char* name;
        std::string signature;
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {"the second of two keys", byA, {"--public-key", b.publicBase64 + "," + a.publicBase64}, "ok       signature"},
        {"the second line, keys apart by a blank", byC + byB, {"--public-key", a.publicBase64 + " " + b.publicBase64},
         "ok       signature"},
        {"blank lines around the signature", "\n" + byA + "\n\n", {"--public-key", a.publicBase64}, "ok       signature"},
        {"no line by a given key", byC, {"--public-key", a.publicBase64 + "," + b.publicBase64}, "MISMATCH signature"},
        {"the good line after 15 others", sixteenBad.substr(byC.size()) + byA, {"--public-key", a.publicBase64},
         "ok       signature"},
        {"the good line after 16 others: too many lines", sixteenBad + byA, {"--public-key", a.publicBase64},
         "MISMATCH signature"},
        {"the bundle lists two keys", byB, {"--bundle", bundle}, "ok       signature"},
    };
    PublisherKey::plist(mDir.file("Game.app/Contents/Info.plist"),
                        "{\"LKPublicKey\": \"" + a.publicBase64 + ", " + b.publicBase64 + "\"}", false);
    serve();
    for (const auto& c : cases) {
        mServer.route("/lk/launcher.json.sig", TestHttpServer::Response::text(200, c.signature));
        const ChildResult result = check(c.options);
        // Within the loop c is the case and no longer the third key.
        EXPECT_EQ(result.exitStatus, c.line.rfind("ok", 0) == 0 ? 0 : 1) << c.name << "\n" << result.output;
        EXPECT_NE(result.output.find(c.line), std::string::npos) << c.name << "\n" << result.output;
    }

    // A list with one key that is none checks nothing: it is refused as the launcher refuses it.
    const ChildResult badKey = check({"--public-key", a.publicBase64 + ",AAAA"});
    // A bad key on the command line is a usage error with status 2, while the same fault in a
    // bundle's plist, below, is a failed check with status 1. "AAAA" is valid base64 but decodes
    // to 3 bytes, not 32. The good key in front of it does not rescue the list.
    EXPECT_EQ(badKey.exitStatus, 2) << badKey.output;
    // Overwrites the plist used in the loop, so this has to come after it.
    PublisherKey::plist(mDir.file("Game.app/Contents/Info.plist"), "{\"LKPublicKey\": \"" + a.publicBase64 + ",x\"}",
                        false);
    const ChildResult badBundle = check({"--bundle", bundle});
    EXPECT_EQ(badBundle.exitStatus, 1) << badBundle.output;
    EXPECT_NE(badBundle.output.find("is malformed"), std::string::npos) << badBundle.output;
}

// A moment relative to now in the manifest's form, such as 2030-01-31T08:00:00Z; a negative number
// of seconds gives one in the past.
std::string rfc3339(long long secondsFromNow)
{
    const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(secondsFromNow);
    std::tm parts {};
    // The trailing Z says UTC, so the time is broken down as UTC and not as local time.
    gmtime_r(&at, &parts);
    // The text is 20 characters and its terminator, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The serial and the expiry show; a manifest that expires within 30 days
// still checks out but says so, and an expired one is a failure.
TEST_F(PackCheckTest, ShowsSerialAndExpiryAndWarnsAMonthBeforeItExpires)
{
    // The released manifest as JSON, the base from which each case makes its copy.
    Json::Value released;
    std::istringstream text(mManifest);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &released, nullptr));
    serve();
    // Ten days less an hour are 860400 seconds, or 9.96 days; whole days are counted, so the
    // warning says 9. The cases with a date a year ahead or a day ago compare the first 10
    // characters, the date without the time. A warning leaves the status at 0, while an expired
    // manifest or a value that cannot be read gives 1.
    const struct {
        const char* name;
        Json::Value serial; // null: as released
        std::string expires; // "" for none
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"a year ahead", Json::Value(), rfc3339(365 * 86400), 0,
         {"ok       serial  " + released["serial"].asString(), "ok       expires  " + rfc3339(365 * 86400).substr(0, 10),
          "release ok"}},
        {"ten days ahead, less an hour", 1234, rfc3339(10 * 86400 - 3600), 0,
         {"ok       serial  1234", "WARNING  expires  " + rfc3339(10 * 86400 - 3600) + ": 9 day(s) left",
          "release ok"}},
        {"a day ago", Json::Value(), rfc3339(-86400), 1, {"EXPIRED  expires  " + rfc3339(-86400).substr(0, 10)}},
        {"never", Json::Value(), "", 0, {"ok       expires  never", "release ok"}},
        {"a serial no launcher reads", -1, "", 1, {"FAILED   serial"}},
        {"an expiry no launcher reads", Json::Value(), "soon", 1, {"FAILED   expires"}},
    };
    for (const auto& c : cases) {
        Json::Value manifest = released;
        // A null value stands for "leave the released serial as it is", so a case about the expiry
        // keeps a valid one.
        if (!c.serial.isNull()) {
            manifest["serial"] = c.serial;
        }
        // Removed in each case before one is set, so the case without an expiry really has none,
        // whatever the release contained.
        manifest.removeMember("expires");
        if (!c.expires.empty()) {
            manifest["expires"] = c.expires;
        }
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, Json::FastWriter().write(manifest)));
        const ChildResult result = check();
        EXPECT_EQ(result.exitStatus, c.status) << c.name << "\n" << result.output;
        // Each case may expect several lines; they are looked for one by one, in no particular
        // order.
        for (const std::string& line : c.lines) {
            EXPECT_NE(result.output.find(line), std::string::npos) << c.name << ": " << line << "\n" << result.output;
        }
    }
}

} // namespace
