#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "ConfigFixture.h"
#include "config/LauncherConfiguration.h"
#include "settings/ManifestKeys.h"
#include "support/PublisherKey.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;

// What an Info.plist listing these base64 keys gives.
ManifestKeys keysOf(const std::vector<std::string>& base64Keys)
{
    std::vector<std::string> keys;
    for (const std::string& text : base64Keys) {
        std::string key;
        EXPECT_TRUE(ManifestKeys::decodeKey(text, key)) << text;
        keys.push_back(key);
    }
    return ManifestKeys::trusting(keys);
}

std::string manifest(const std::string& topLevel)
{
    return R"({
  "java": {"sha1": "jarsha", "lzma": {"url": "http://m/launcher.lzma", "sha1": "lzmasha", "sha256": "lzma256"}},
  "osx": {"apphash": "apphash", "applink": "http://m/app", "downloadsha256": "app256",
          "64": {"jre": {"version": "1.8.0_51", "url": "http://m/jre", "sha1": "jresha", "sha256": "jre256"}}})" +
           topLevel + "\n}\n";
}

// A product that signs its manifests: the public key is set, the serial record
// lives in the data folder (the fixture's directory).
class SignedManifestTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        ASSERT_FALSE(key.publicKeyBase64().empty());
        settings->mManifestKeys = keysOf({key.publicKeyBase64()});
        settings->mManifestUrl = server.url("/launcher.json");
        settings->mJavaVersion = "1.8.0_51";
    }

    std::string recordPath() const { return dir.file("manifestSerial"); }

    TestHttpServer server;
    PublisherKey key;
};

const Response kNotFound = Response::text(404, "<html>not found</html>");

} // namespace

TEST_F(SignedManifestTest, EachRejectionKeepsTheManifestUnloadedAndSaysWhy)
{
    const PublisherKey otherKey;
    const std::string serial100 = manifest(R"(, "serial": 100)");
    const std::string good = key.sign(serial100);
    // The same length, one signature byte changed: base64 'A' <-> 'B' flips a bit.
    std::string flipped = good;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string edited = serial100;
    edited.replace(edited.find("http://m/jre"), 12, "http://x/jre");
    const struct {
        const char* name;
        std::string body;
        Response signature;
        std::optional<std::string> recordBefore;
        bool loaded;
        std::string line;  // the verdict's line
        std::string recordAfter;
    } cases[] = {
        {"signed, no record yet", serial100, Response::text(200, good), std::nullopt, true,
         "Manifest signature verified", "100\n"},
        {"signature file ends with a newline", serial100, Response::text(200, good + "\n"), std::nullopt, true,
         "Manifest signature verified", "100\n"},
        {"the recorded serial itself", serial100, Response::text(200, good), "100\n", true,
         "Manifest signature verified", "100\n"},
        {"a newer serial raises the record", serial100, Response::text(200, good), "42\n", true,
         "Manifest signature verified", "100\n"},
        {"a damaged record reads as none", serial100, Response::text(200, good), "x9\n", true,
         "Manifest signature verified", "100\n"},
        {"an older serial", serial100, Response::text(200, good), "101\n", false,
         "Manifest serial 100 is older than serial 101 accepted before", "101\n"},
        {"a bad signature", serial100, Response::text(200, flipped), std::nullopt, false,
         "Manifest signature is invalid", ""},
        {"another key's signature", serial100, Response::text(200, otherKey.sign(serial100)), std::nullopt, false,
         "Manifest signature is invalid", ""},
        {"edited after signing", edited, Response::text(200, good), std::nullopt, false,
         "Manifest signature is invalid", ""},
        {"a truncated signature", serial100, Response::text(200, good.substr(0, 40)), std::nullopt, false,
         "Manifest signature is malformed: 40 bytes that are no base64 Ed25519 signature", ""},
        {"a signature that is no base64", serial100, Response::text(200, "not base64!"), std::nullopt, false,
         "Manifest signature is malformed: 11 bytes that are no base64 Ed25519 signature", ""},
        {"no .sig beside the manifest", serial100, kNotFound, std::nullopt, false,
         "Manifest signature is missing: " + server.url("/launcher.json") + ".sig", ""},
        {"an empty .sig", serial100, Response::text(200, ""), std::nullopt, false,
         "Manifest signature is missing: " + server.url("/launcher.json") + ".sig", ""},
        {"no serial", manifest(""), Response::text(200, key.sign(manifest(""))), std::nullopt, false,
         "Manifest has no whole-number serial", ""},
        {"a serial that is a string", manifest(R"(, "serial": "100")"),
         Response::text(200, key.sign(manifest(R"(, "serial": "100")"))), std::nullopt, false,
         "Manifest has no whole-number serial", ""},
        {"expired", manifest(R"(, "serial": 7, "expires": "2001-02-03T04:05:06Z")"),
         Response::text(200, key.sign(manifest(R"(, "serial": 7, "expires": "2001-02-03T04:05:06Z")"))),
         std::nullopt, false, "Manifest expired at 2001-02-03T04:05:06Z", ""},
        {"expires in the future", manifest(R"(, "serial": 7, "expires": "2999-02-03T04:05:06+02:00")"),
         Response::text(200, key.sign(manifest(R"(, "serial": 7, "expires": "2999-02-03T04:05:06+02:00")"))),
         std::nullopt, true, "Manifest signature verified", "7\n"},
        {"an expiry that is no time", manifest(R"(, "serial": 7, "expires": "next week")"),
         Response::text(200, key.sign(manifest(R"(, "serial": 7, "expires": "next week")"))), std::nullopt, false,
         "Manifest expiry is no RFC 3339 time: next week", ""},
    };
    for (const auto& c : cases) {
        std::remove(recordPath().c_str());
        if (c.recordBefore) {
            dir.write("manifestSerial", *c.recordBefore);
        }
        server.route("/launcher.json", Response::text(200, c.body));
        server.route("/launcher.json.sig", c.signature);
        skipLog();
        const auto configuration = makeConfiguration();
        const std::string log = newLog();
        EXPECT_EQ(configuration->mLoaded, c.loaded) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Manifest is not signed"), std::string::npos) << c.name;
        EXPECT_EQ(TempDir::read(recordPath()), c.recordAfter) << c.name;
        // A refused manifest leaves nothing an update could act on.
        EXPECT_EQ(configuration->mAppLink, c.loaded ? "http://m/app" : "") << c.name;
        EXPECT_EQ(configuration->mRuntimeSha256, c.loaded ? "jre256" : "") << c.name;
        EXPECT_EQ(configuration->mLauncherLzmaSha256, c.loaded ? "lzma256" : "") << c.name;
        EXPECT_EQ(configuration->mDownloadSha256, c.loaded ? "app256" : "") << c.name;
    }
}

// The signature gets the manifest's tries: three without a runtime.
TEST_F(SignedManifestTest, TheSignatureIsFetchedWithTheManifestsTries)
{
    const std::string body = manifest(R"(, "serial": 5)");
    Response dropped = Response::text(200, key.sign(body));
    dropped.dropAfter = 0;
    server.route("/launcher.json", Response::text(200, body));
    server.route("/launcher.json.sig", {dropped, dropped, Response::text(200, key.sign(body))});
    settings->mJavaVersion.clear();
    const auto configuration = makeConfiguration();
    EXPECT_TRUE(configuration->mLoaded) << newLog();
    EXPECT_EQ(server.requestCount("/launcher.json.sig"), 3);

    settings->mJavaVersion = "1.8.0_51";
    settings->mManifestUrl = server.url("/again.json");
    server.route("/again.json", Response::text(200, body));
    server.route("/again.json.sig", {dropped, Response::text(200, key.sign(body))});
    skipLog();
    const auto once = makeConfiguration();
    EXPECT_FALSE(once->mLoaded) << "one try with a runtime installed";
    const std::string log = newLog();
    EXPECT_NE(log.find("Manifest signature download attempt 1 of 1 for " + server.url("/again.json.sig") + " failed: "),
              std::string::npos)
        << log;
}

// Without a key the manifest of an installation that never accepted a signed
// one is read as before, with one line that says so; no signature is asked
// for and nothing recorded.
TEST_F(SignedManifestTest, WithoutAPublicKeyNothingIsChecked)
{
    settings->mManifestKeys = ManifestKeys::unsignedProduct();
    server.route("/launcher.json", Response::text(200, manifest(R"(, "serial": 1, "keys": ["x"])")));
    EXPECT_TRUE(makeConfiguration()->mLoaded);
    EXPECT_NE(newLog().find("Manifest is not signed\n"), std::string::npos);
    EXPECT_EQ(server.requestCount("/launcher.json.sig"), 0);
    for (const char* record : {"manifestSerial", "manifestSigned", "manifestKeys"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(record))) << record;
    }
}
