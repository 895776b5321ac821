/*
 * Checks which signed manifests a configuration accepts, and what it logs and records on the way.
 * A test sets the trusted keys, prepares the record files in the data folder, routes a manifest
 * and its .sig file, and then builds a configuration, which fetches and judges both while it is
 * constructed. Three files carry state from one build to the next: manifestSerial holds the
 * highest accepted serial, manifestSigned marks that a signed manifest was accepted, and
 * manifestKeys holds adopted keys that replace those in the settings. Tables therefore clear or
 * rewrite these files before a row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "ConfigFixture.h"
#include "config/LauncherConfiguration.h"
#include "config/ManifestSerialRecord.h"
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
        // decodeKey turns the base64 text into the form trusting() takes. EXPECT is used because
        // the fatal ASSERT macros cannot stand in a function that returns a value.
        EXPECT_TRUE(ManifestKeys::decodeKey(text, key)) << text;
        keys.push_back(key);
    }
    return ManifestKeys::trusting(keys);
}

// topLevel is pasted after the osx object, so a non-empty one has to begin with a comma, as the
// serial texts below do, and an empty one gives a manifest without a serial. The digests are
// distinct words, such as jre256 and app256, so a value stored in the wrong member would show.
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
        // An installed runtime limits a download to one try; the test on tries clears this again.
        settings->mJavaVersion = "1.8.0_51";
    }

    std::string recordPath() const { return dir.file("manifestSerial"); }

    TestHttpServer server;
    PublisherKey key;
};

// The 404 carries a page as its body, and the expected line says missing, so the page must not be
// read as a malformed signature.
const Response kNotFound = Response::text(404, "<html>not found</html>");

} // namespace

TEST_F(SignedManifestTest, EachRejectionKeepsTheManifestUnloadedAndSaysWhy)
{
    const PublisherKey otherKey;
    const std::string serial100 = manifest(R"(, "serial": 100)");
    const std::string good = key.sign(serial100);
    // The same length, one signature byte changed: base64 'A' <-> 'B' flips a bit.
    std::string flipped = good;
    // Both letters belong to the base64 alphabet, so the text still decodes to a signature of full
    // length. It is therefore refused as invalid, not as malformed like the cut one of 40
    // characters.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string edited = serial100;
    // Both addresses are 12 characters long, so the edit keeps the manifest's length and its JSON
    // valid; the signature alone can reveal it.
    edited.replace(edited.find("http://m/jre"), 12, "http://x/jre");
    // A serial is refused when it is lower than the recorded one, not when it is equal: 100 loads
    // against 42 and against 100, but not against 101. A refused row leaves the record as it was,
    // and a record that is no number, like x9, counts as none.
    const struct {
        const char* name;
        std::string body;
        Response signature;
        // nullopt means no record file at all, which recordAfter shows as an empty text.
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
        // An earlier row may have recorded 100, and the row with serial 7 would then fail as
        // older. The result is ignored, since the file may not be there.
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
    // Two drops before the good answer use up the three tries exactly, so one try fewer would
    // leave the manifest unloaded.
    server.route("/launcher.json.sig", {dropped, dropped, Response::text(200, key.sign(body))});
    settings->mJavaVersion.clear();
    const auto configuration = makeConfiguration();
    EXPECT_TRUE(configuration->mLoaded) << newLog();
    EXPECT_EQ(server.requestCount("/launcher.json.sig"), 3);

    settings->mJavaVersion = "1.8.0_51";
    // A new path gives a new request history. Serial 5 is already recorded, but an equal serial is
    // accepted, so the refusal below comes from the dropped signature and not from the serial.
    settings->mManifestUrl = server.url("/again.json");
    server.route("/again.json", Response::text(200, body));
    // The good signature waits behind the drop: a second try would fetch it and load the manifest.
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
    // The keys list would be malformed in a signed product, where x is no key. Loading it here
    // shows that the list does not count without a signature.
    server.route("/launcher.json", Response::text(200, manifest(R"(, "serial": 1, "keys": ["x"])")));
    EXPECT_TRUE(makeConfiguration()->mLoaded);
    EXPECT_NE(newLog().find("Manifest is not signed\n"), std::string::npos);
    EXPECT_EQ(server.requestCount("/launcher.json.sig"), 0);
    for (const char* record : {"manifestSerial", "manifestSigned", "manifestKeys"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(record))) << record;
    }
}

namespace {

// Three publisher keys for the tables below: old, new, and one never trusted.
class TrustedKeysTest : public SignedManifestTest {
protected:
    // Serves `body` with one signature line per key, in order.
    void serve(const std::string& body, const std::vector<const PublisherKey*>& signers)
    {
        // The signatures cover the exact bytes of body, so the same string is signed and served; a
        // changed blank would already break them.
        std::string lines;
        for (const PublisherKey* signer : signers) {
            lines += signer->sign(body) + "\n";
        }
        server.route("/launcher.json", Response::text(200, body));
        server.route("/launcher.json.sig", Response::text(200, lines));
    }

    // Builds the configuration; returns whether it loaded, with its log.
    bool load(std::string& log)
    {
        skipLog();
        const bool loaded = makeConfiguration()->mLoaded;
        log = newLog();
        return loaded;
    }

    std::string keysJson(const std::vector<const PublisherKey*>& keys) const
    {
        // The result begins with a comma because it has to follow a serial in manifest(). Entries
        // after the first get a comma in front, so an empty vector still gives a valid, empty
        // list.
        std::string json = R"(, "keys": [)";
        for (size_t i = 0; i < keys.size(); ++i) {
            json += (i == 0 ? "\"" : ", \"") + keys[i]->publicKeyBase64() + "\"";
        }
        return json + "]";
    }

    // The adopted record as base64 lines, "" when there is none.
    std::string adopted() const { return TempDir::read(dir.file("manifestKeys")); }

    void forgetRecords() const
    {
        for (const char* record : {"manifestSerial", "manifestSigned", "manifestKeys"}) {
            // remove_all rather than remove, because a row below makes a directory named
            // manifestKeys. A missing path is no error.
            std::filesystem::remove_all(dir.file(record));
        }
    }

    // Another name for the key of the base fixture, which its SetUp puts into the settings as the
    // one trusted key.
    const PublisherKey& oldKey = key;
    const PublisherKey newKey;
    const PublisherKey strangerKey;
};

} // namespace

// One line of the signature file that verifies with one trusted key is enough;
// the lines and the keys may come in any order.
TEST_F(TrustedKeysTest, OneSignatureByOneTrustedKeyIsEnough)
{
    const std::string body = manifest(R"(, "serial": 10)");
    const PublisherKey* o = &oldKey;
    const PublisherKey* n = &newKey;
    const PublisherKey* s = &strangerKey;
    // Trust and signing are set apart in each row, so an extra signature by a stranger can be seen
    // to change nothing before or after the good one, while a stranger alone is refused.
    const struct {
        const char* name;
        std::vector<const PublisherKey*> trusted;
        std::vector<const PublisherKey*> signers;
        bool loaded;
    } cases[] = {
        {"one key, its signature", {o}, {o}, true},
        {"two keys, the first one's signature", {o, n}, {o}, true},
        {"two keys, the second one's signature", {o, n}, {n}, true},
        {"one key, a stranger's signature before its own", {o}, {s, o}, true},
        {"one key, its signature before a stranger's", {o}, {o, s}, true},
        {"two keys, both signatures", {o, n}, {n, o}, true},
        {"two keys, only a stranger's signature", {o, n}, {s}, false},
        {"one key, the other key's signature", {n}, {o}, false},
    };
    for (const auto& c : cases) {
        forgetRecords();
        std::vector<std::string> trusted;
        for (const PublisherKey* k : c.trusted) {
            trusted.push_back(k->publicKeyBase64());
        }
        settings->mManifestKeys = keysOf(trusted);
        serve(body, c.signers);
        std::string log;
        EXPECT_EQ(load(log), c.loaded) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.loaded ? "Manifest signature verified\n" : "Manifest signature is invalid\n"),
                  std::string::npos)
            << c.name << "\n" << log;
    }
}

// The signature file's form: blank lines and a last line end are nothing; a
// line that is no signature, or more than 16 lines, makes the file malformed.
TEST_F(TrustedKeysTest, TheSignatureFileIsOneSignatureALine)
{
    const std::string body = manifest(R"(, "serial": 10)");
    const std::string good = oldKey.sign(body);
    const std::string stranger = strangerKey.sign(body);
    std::string sixteen;
    // sixteen holds 15 lines here; the rows add the rest. With the good line it makes 16, the
    // highest number allowed, and with another stranger's line before the good one 17.
    for (int i = 0; i < 15; ++i) {
        sixteen += stranger + "\n";
    }
    // In the accepted rows the good signature stands last, so the stranger's lines before it have
    // to be passed over. A malformed line refuses the file even when a good signature stands
    // beside it. Blank lines alone give invalid, whereas the empty file in the earlier table gives
    // missing.
    const struct {
        const char* name;
        std::string text;
        bool loaded;
        std::string line;
    } cases[] = {
        {"blank lines and CRLF", "\n" + stranger + "\r\n\r\n  \n" + good + "\r\n\n", true,
         "Manifest signature verified"},
        {"no last line end", stranger + "\n" + good, true, "Manifest signature verified"},
        {"sixteen lines", sixteen + good + "\n", true, "Manifest signature verified"},
        {"seventeen lines", sixteen + stranger + "\n" + good + "\n", false,
         "Manifest signature file holds more than 16 signatures"},
        {"a line that is no signature beside a good one", good + "\nnot base64!\n", false,
         "Manifest signature is malformed: 11 bytes that are no base64 Ed25519 signature"},
        {"two signatures on one line", good + " " + stranger + "\n", false,
         "Manifest signature is malformed: " + std::to_string(good.size() * 2 + 1) +
             " bytes that are no base64 Ed25519 signature"},
        {"blank lines only", "\n\n  \n", false, "Manifest signature is invalid"},
    };
    for (const auto& c : cases) {
        forgetRecords();
        server.route("/launcher.json", Response::text(200, body));
        server.route("/launcher.json.sig", Response::text(200, c.text));
        std::string log;
        EXPECT_EQ(load(log), c.loaded) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.name << "\n" << log;
    }
}

// A manifest's "keys" hands the installation over to the keys it lists, only
// when the manifest is accepted and one listed key signed it as well; from
// then on the list replaces the Info.plist's keys. A list that is there but
// no list of keys refuses the manifest.
TEST_F(TrustedKeysTest, ListedKeysAreAdoptedOnlyWithProof)
{
    const PublisherKey* o = &oldKey;
    const PublisherKey* n = &newKey;
    const PublisherKey* s = &strangerKey;
    const std::string oldB64 = oldKey.publicKeyBase64();
    const std::string newB64 = newKey.publicKeyBase64();
    // Two questions are asked apart. A signature by a trusted key decides whether the manifest
    // loads, and a signature by a listed key decides whether the list is adopted. Listing the new
    // key and signing with the old one alone loads without adoption; signing with the new one
    // alone is refused, because that key is not trusted yet.
    const struct {
        const char* name;
        // A malformed list refuses the whole manifest, even with good signatures, so a mistake in
        // it cannot pass as a manifest without a list.
        std::string extra; // top-level members after the serial
        std::vector<const PublisherKey*> signers;
        bool loaded;
        std::string line;
        // Expected text of the manifestKeys file, one base64 key per line in the order of the
        // list; empty when nothing was adopted.
        std::string adoptedAfter;
    } cases[] = {
        {"the listed key signed too", keysJson({n}), {o, n}, true, "Manifest keys adopted: 1 key trusted from now on",
         newB64 + "\n"},
        {"two listed, one of them signed", keysJson({n, s}), {n, o}, true,
         "Manifest keys adopted: 2 keys trusted from now on", newB64 + "\n" + strangerKey.publicKeyBase64() + "\n"},
        {"the trusted key lists itself", keysJson({o}), {o}, true, "Manifest keys adopted: 1 key trusted from now on",
         oldB64 + "\n"},
        {"no listed key signed", keysJson({n}), {o}, true,
         "Manifest keys not adopted: none of the 1 keys it lists signed it", ""},
        {"only the listed key signed", keysJson({n}), {n}, false, "Manifest signature is invalid", ""},
        {"signed, but expired", keysJson({n}) + R"(, "expires": "2001-01-01T00:00:00Z")", {o, n}, false,
         "Manifest expired at 2001-01-01T00:00:00Z", ""},
        {"an empty list", R"(, "keys": [])", {o}, false,
         "Manifest keys are malformed: \"keys\" must list 1 to 16 base64 Ed25519 public keys", ""},
        {"no array", R"(, "keys": ")" + newB64 + "\"", {o, n}, false,
         "Manifest keys are malformed: \"keys\" must list 1 to 16 base64 Ed25519 public keys", ""},
        {"a key that is no key", R"(, "keys": [")" + newB64 + R"(", "c2hvcnQ="])", {o, n}, false,
         "Manifest keys are malformed: \"keys\" must list 1 to 16 base64 Ed25519 public keys", ""},
        {"a number in the list", R"(, "keys": [")" + newB64 + R"(", 5])", {o, n}, false,
         "Manifest keys are malformed: \"keys\" must list 1 to 16 base64 Ed25519 public keys", ""},
        {"seventeen keys", R"(, "keys": [)" + [&] {
             std::string list;
             for (int i = 0; i < 17; ++i) {
                 list += (i == 0 ? "\"" : ", \"") + newB64 + "\"";
             }
             return list;
         }() + "]",
         {o, n}, false, "Manifest keys are malformed: \"keys\" must list 1 to 16 base64 Ed25519 public keys", ""},
    };
    for (const auto& c : cases) {
        forgetRecords();
        settings->mManifestKeys = keysOf({oldB64});
        serve(manifest(R"(, "serial": 10)" + c.extra), c.signers);
        std::string log;
        EXPECT_EQ(load(log), c.loaded) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(adopted(), c.adoptedAfter) << c.name;
        // The serial is recorded whenever the manifest loads, also when its key list was not
        // adopted.
        EXPECT_EQ(TempDir::read(recordPath()), c.loaded ? "10\n" : "") << c.name;
    }
}

// After the hand-over the adopted keys alone count: the old key, still in the
// Info.plist, is revoked; the new one is trusted even where the Info.plist
// names no key. The same list again changes nothing and says nothing.
TEST_F(TrustedKeysTest, AdoptedKeysReplaceThePlistsKeys)
{
    const std::string oldB64 = oldKey.publicKeyBase64();
    settings->mManifestKeys = keysOf({oldB64});
    serve(manifest(R"(, "serial": 10)" + keysJson({&newKey})), {&oldKey, &newKey});
    std::string log;
    ASSERT_TRUE(load(log)) << log;
    ASSERT_EQ(adopted(), newKey.publicKeyBase64() + "\n");

    // The serial rises from 10 to 11, so the refusal is due to the signer and not to an old
    // serial.
    serve(manifest(R"(, "serial": 11)"), {&oldKey});
    EXPECT_FALSE(load(log)) << "the revoked key";
    EXPECT_NE(log.find("Manifest signature is invalid\n"), std::string::npos) << log;

    serve(manifest(R"(, "serial": 12)" + keysJson({&newKey})), {&newKey});
    EXPECT_TRUE(load(log)) << log;
    EXPECT_EQ(log.find("Manifest keys adopted"), std::string::npos) << "nothing changed: " << log;

    // The second pass serves serial 13 again. That works because 14 was refused and left the
    // record at 13, and an equal serial is accepted.
    for (const ManifestKeys& plistKeys : {ManifestKeys::unsignedProduct(), keysOf({strangerKey.publicKeyBase64()})}) {
        settings->mManifestKeys = plistKeys;
        serve(manifest(R"(, "serial": 13)"), {&newKey});
        EXPECT_TRUE(load(log)) << log;
        serve(manifest(R"(, "serial": 14)"), {&strangerKey});
        EXPECT_FALSE(load(log)) << "the plist's key does not count once keys are adopted";
    }
}

// An adopted record that is there but cannot be used trusts nothing, never the
// Info.plist's keys instead (they may be the retired ones); none is fetched.
TEST_F(TrustedKeysTest, ADamagedAdoptedRecordTrustsNothing)
{
    const std::string newB64 = newKey.publicKeyBase64();
    const std::string cause = "No manifest is trusted: the adopted keys in " + dir.file("manifestKeys") +
                              " cannot be read\n";
    const struct {
        const char* name;
        const char* content; // nullptr: a directory
    } cases[] = {
        {"empty", ""},
        {"a cut key", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHU\n"},
        {"garbage after a key", "{newKey}\n<html>\n"},
        {"a directory", nullptr},
        {"seventeen keys", "17"},
        {"too large", "large"},
    };
    for (const auto& c : cases) {
        forgetRecords();
        // Some contents are markers filled in below, because the key is made at run time:
        // {newKey}, 17 and large.
        std::string content = c.content == nullptr ? "" : c.content;
        if (content == "17") {
            content.clear();
            for (int i = 0; i < 17; ++i) {
                content += newB64 + "\n";
            }
        } else if (content == "large") {
            // Blank lines are no damage, as the end of this test shows, so it is the size of more
            // than 5000 bytes that spoils this record.
            content = newB64 + "\n" + std::string(5000, '\n');
        } else if (content.find("{newKey}") == 0) {
            // {newKey} is 8 characters long, the part replaced here; the html line after it stays
            // and spoils the record.
            content.replace(0, 8, newB64);
        }
        if (c.content == nullptr) {
            // A directory under the record's name exists but cannot be read as a file, which must
            // not count as no record.
            std::filesystem::create_directories(dir.file("manifestKeys"));
        } else {
            dir.write("manifestKeys", content);
        }
        // The manifest is signed with both keys, so the old key in the settings or the new key in
        // the record would verify it if either were consulted. The second pass has no key in the
        // settings, and the damaged record still keeps the manifest from loading as an unsigned
        // product's.
        for (const ManifestKeys& plistKeys : {keysOf({oldKey.publicKeyBase64()}), ManifestKeys::unsignedProduct()}) {
            settings->mManifestKeys = plistKeys;
            serve(manifest(R"(, "serial": 10)"), {&oldKey, &newKey});
            // The difference must be zero: the record is judged before the manifest is requested.
            const int before = server.requestCount("/launcher.json");
            std::string log;
            EXPECT_FALSE(load(log)) << c.name << "\n" << log;
            EXPECT_NE(log.find(cause), std::string::npos) << c.name << "\n" << log;
            EXPECT_EQ(server.requestCount("/launcher.json"), before) << c.name;
        }
    }
    forgetRecords();
    // The same key with blank lines around it loads, so the refusals above come from the damage
    // and not from the way the record is written.
    dir.write("manifestKeys", "\n" + newB64 + "\n\n");
    settings->mManifestKeys = keysOf({oldKey.publicKeyBase64()});
    serve(manifest(R"(, "serial": 10)"), {&newKey});
    std::string log;
    EXPECT_TRUE(load(log)) << "blank lines are no damage\n" << log;
}

// Once a signed manifest was accepted, an Info.plist without a key trusts no
// manifest (unless keys were adopted); a serial record from before the pin
// file pins too. An untouched unsigned installation still loads unchecked.
TEST_F(TrustedKeysTest, ASignedInstallationNeverTakesAnUnsignedManifestAgain)
{
    const std::string cause = "No manifest is trusted: this installation accepted signed manifests before, and its "
                              "Info.plist names no LKPublicKey\n";
    settings->mManifestKeys = keysOf({oldKey.publicKeyBase64()});
    serve(manifest(R"(, "serial": 10)"), {&oldKey});
    std::string log;
    ASSERT_TRUE(load(log)) << log;
    EXPECT_EQ(TempDir::read(dir.file("manifestSigned")), "signed\n");

    settings->mManifestKeys = ManifestKeys::unsignedProduct();
    const struct {
        const char* name;
        // nullptr leaves the file out, while an empty string writes an empty file. An empty pin
        // still pins, so its being there counts and not its content; a serial record counts just
        // when its number can be read.
        const char* pin;    // nullptr: none
        const char* serial; // nullptr: none
        bool loaded;
    } cases[] = {
        {"the pin", "signed\n", nullptr, false},
        {"an empty pin", "", nullptr, false},
        {"a serial record from before the pin", nullptr, "10\n", false},
        {"a damaged serial record alone", nullptr, "x\n", true},
        {"neither", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        forgetRecords();
        if (c.pin != nullptr) {
            dir.write("manifestSigned", c.pin);
        }
        if (c.serial != nullptr) {
            dir.write("manifestSerial", c.serial);
        }
        server.route("/launcher.json", Response::text(200, manifest(R"(, "serial": 11)")));
        server.route("/launcher.json.sig", kNotFound);
        EXPECT_EQ(load(log), c.loaded) << c.name << "\n" << log;
        // One of two outcomes is logged, and not the other: the cause for a refusal, the unsigned
        // line for a load.
        EXPECT_EQ(log.find(cause) != std::string::npos, !c.loaded) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Manifest is not signed\n") != std::string::npos, c.loaded) << c.name << "\n" << log;
    }
}

// A serial is a whole number from 0 to 2^53; the record reads only that range,
// so a serial written outside it can never freeze later releases.
TEST_F(TrustedKeysTest, SerialsRunFromZeroTo2To53)
{
    // 9007199254740992 is 2 to the power of 53, up to which a double holds every whole number
    // exactly. The next number, 9007199254740993, would round to it as a double, so its row passes
    // only if the integer is compared without that detour.
    const std::string range = "Manifest serial is out of range: a serial is a whole number from 0 to "
                              "9007199254740992";
    const struct {
        // Raw JSON text for the serial, so the row with quotes is a string. 1e3 is a whole number
        // and is recorded as 1000; 1e300 is whole but too large, and 1.5 is not whole.
        const char* serial;
        bool loaded;
        std::string line;
        std::string recorded;
    } cases[] = {
        {"0", true, "Manifest signature verified", "0\n"},
        {"9007199254740992", true, "Manifest signature verified", "9007199254740992\n"},
        {"9007199254740993", false, range, ""},
        {"-1", false, range, ""},
        {"9223372036854775807", false, range, ""},
        {"18446744073709551615", false, range, ""},
        {"1e300", false, range, ""},
        {"1e3", true, "Manifest signature verified", "1000\n"},
        {"1.5", false, "Manifest has no whole-number serial", ""},
        {"\"7\"", false, "Manifest has no whole-number serial", ""},
    };
    for (const auto& c : cases) {
        forgetRecords();
        serve(manifest(std::string(R"(, "serial": )") + c.serial), {&oldKey});
        std::string log;
        EXPECT_EQ(load(log), c.loaded) << c.serial << "\n" << log;
        EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.serial << "\n" << log;
        EXPECT_EQ(TempDir::read(recordPath()), c.recorded) << c.serial;
    }

    // A record outside the range reads as none, and a newer manifest raises it.
    for (const char* record : {"9007199254740993\n", "9223372036854775807\n", "-5\n", "10000000000000000\n"}) {
        forgetRecords();
        // If 9007199254740993 were believed, serial 3 would be refused as older, and so would
        // later releases numbered below it.
        dir.write("manifestSerial", record);
        serve(manifest(R"(, "serial": 3)"), {&oldKey});
        std::string log;
        EXPECT_TRUE(load(log)) << record << log;
        EXPECT_EQ(TempDir::read(recordPath()), "3\n") << record;
    }
    // The writer keeps the same bounds as the reader: one above the highest serial and one below
    // zero are both refused with false.
    EXPECT_FALSE(ManifestSerialRecord(dir.file("manifestSerial")).raiseTo(ManifestSerialRecord::kHighest + 1));
    EXPECT_FALSE(ManifestSerialRecord(dir.file("manifestSerial")).raiseTo(-1));
}
