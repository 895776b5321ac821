// A publisher's bundle: its Info.plist names the product and the key its
// manifests are signed with. A replayed older manifest, one edited after
// signing, one without its signature and an expired one are all refused: the
// start runs what is installed, hands nothing over, and the next start,
// offline and online, still runs the game.

#include <filesystem>
#include <fstream>
#include <vector>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/PublisherKey.h"

namespace fs = std::filesystem;

namespace {

using Response = TestHttpServer::Response;

// The release tool writes a "serial" of its own: this one takes its place.
std::string withSerial(const std::string& manifest, long long serial)
{
    const std::string key = "\"serial\" : ";
    const size_t at = manifest.find(key);
    EXPECT_NE(at, std::string::npos) << manifest;
    if (at == std::string::npos) {
        return manifest;
    }
    const size_t end = manifest.find_first_not_of("0123456789", at + key.size());
    return manifest.substr(0, at + key.size()) + std::to_string(serial) + manifest.substr(end);
}

class SignedRelease : public FlowFixture {
protected:
    void installBrandedBundle()
    {
        installBundle();
        PublisherKey::plist(contents() + "/Info.plist",
                            R"({"CFBundleExecutable": "launcher", "CFBundleName": "Skyforge", "LKPublicKey": ")" +
                                mKey.publicKeyBase64() + "\"}",
                            true);
    }

    // Serves the release with a serial (and `extra` top-level members), signed
    // over the text as served; returns that text.
    std::string serveSigned(long long serial, const std::string& extra = "")
    {
        std::string served;
        // The release is not made of the branded bundle (whose Info.plist is the
        // publisher's own): it names no index, so the launcher's digest decides.
        serveRelease([&](const std::string& body) {
            served = withSerial(withoutIndex(body), serial);
            served = served.substr(0, served.rfind('}')) + extra + "}\n";
            return served;
        });
        mServer->route("/lk/launcher.json.sig", Response::text(200, mKey.sign(served)));
        return served;
    }

    void expectRanInstalledJarWithoutUpdate(const ChildResult& result, const std::string& reason)
    {
        expectRanWithoutUpdate(result, reason, File(mRelease.jar).getSHA1());
    }

    // The installed jar (of digest `jarHash`) ran, nothing was handed over.
    void expectRanWithoutUpdate(const ChildResult& result, const std::string& reason, const std::string& jarHash)
    {
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        const std::string log = launcherLog();
        EXPECT_TRUE(contains(log, reason + "\n")) << log;
        EXPECT_FALSE(contains(log, "We need to update!")) << log;
        EXPECT_TRUE(contains(log, "Java done!\n")) << log;
        EXPECT_EQ(File(installedJar()).getSHA1(), jarHash);
    }

    // Serves the release with a serial and `extra` top-level members, with
    // one signature line per key, in order; returns the text served.
    std::string serveSignedBy(long long serial, const std::vector<const PublisherKey*>& signers,
                              const std::string& extra = "")
    {
        const std::string served = serveSigned(serial, extra);
        std::string lines;
        for (const PublisherKey* signer : signers) {
            lines += signer->sign(served) + "\n";
        }
        mServer->route("/lk/launcher.json.sig", Response::text(200, lines));
        return served;
    }

    // The jar was outdated and a start that accepted the release updated it
    // (the relaunch's log replaces the first start's).
    void expectUpdated(const ChildResult& result)
    {
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1()) << launcherLog() << updaterLog();
        EXPECT_TRUE(contains(updaterLog(), "Manifest signature verified\n")) << updaterLog();
        EXPECT_TRUE(contains(updaterLog(), "We need to update the java launcher!\n")) << updaterLog();
    }

    std::string record() const { return TempDir::read(appData() + "/manifestSerial"); }

    PublisherKey mKey;
};

std::string adoptedKeys(const std::string& appData)
{
    return TempDir::read(appData + "/manifestKeys");
}

} // namespace

TEST_F(SignedRelease, RefusedManifestsChangeNothingAndTheNextStartsRun)
{
    installBrandedBundle();
    installJar(JavaFixture::jar(TestJar::LingeringThread));

    // An honest signed release updates the jar: the launcher and the updater
    // both verify it, and the serial is recorded.
    serveSigned(2000);
    const ChildResult updated = runLauncher({"--start", "signed"});
    ASSERT_FALSE(updated.timedOut) << updated.output;
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1()) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Manifest signature verified\n")) << updaterLog();
    EXPECT_TRUE(contains(launcherLog(), "Product name: Skyforge\nManifest public key: set\n")) << launcherLog();
    EXPECT_EQ(record(), "2000\n");

    const std::string jarHash = File(mRelease.jar).getSHA1();
    const auto otherJar = [&](const std::string& text) {
        std::string edited = text;
        edited.replace(edited.find(jarHash), jarHash.size(), std::string(40, 'e'));
        return edited;
    };
    {
        SCOPED_TRACE("a replayed older manifest");
        std::string older;
        serveRelease([&](const std::string& body) {
            older = otherJar(withSerial(body, 1999));
            return older;
        });
        mServer->route("/lk/launcher.json.sig", Response::text(200, mKey.sign(older)));
        expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "replayed"}),
                                           "Manifest serial 1999 is older than serial 2000 accepted before");
    }
    {
        SCOPED_TRACE("edited after signing");
        const std::string text = serveSigned(2001);
        mServer->route("/lk/launcher.json", Response::text(200, otherJar(text)));
        expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "edited"}), "Manifest signature is invalid");
    }
    {
        SCOPED_TRACE("no signature");
        serveSigned(2002);
        mServer->route("/lk/launcher.json.sig", Response::text(404, "gone"));
        expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "unsigned"}),
                                           "Manifest signature is missing: " + mServer->url("/lk/launcher.json") +
                                               ".sig");
    }
    {
        SCOPED_TRACE("expired");
        serveSigned(2003, ",\n  \"expires\" : \"2020-01-01T00:00:00Z\"\n");
        expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "expired"}),
                                           "Manifest expired at 2020-01-01T00:00:00Z");
    }
    EXPECT_EQ(record(), "2000\n") << "no refused serial is recorded";

    // The next start offline, then online with a newer honest release.
    mServer.reset();
    expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "offline"}), "Failed to download config file");
    serveSigned(2004);
    const ChildResult online = runLauncher({"--start", "online"});
    expectRanInstalledJarWithoutUpdate(online, "Manifest signature verified");
    EXPECT_EQ(record(), "2004\n");

    // With nothing to start, the user's message names the product.
    mServer.reset();
    fs::remove(installedJar());
    const ChildResult nothing = runLauncher({"--start", "nothing"});
    ASSERT_FALSE(nothing.timedOut) << nothing.output;
    EXPECT_TRUE(contains(nothing.output, "Unable to download Skyforge. Please try again later.")) << nothing.output;
    EXPECT_TRUE(contains(nothing.output, "Skyforge updater")) << nothing.output;
}

// A key rotation with the launcher unchanged: release 1 is signed by the old
// key and the new one and lists the new one; release 2 is signed by the new key
// alone. The player's installation (whose Info.plist names the old key) takes
// both, and afterwards refuses a manifest signed by the retired old key. Once
// it has taken signed manifests it never takes an unsigned one.
TEST_F(SignedRelease, AKeyRotationOverTwoReleases)
{
    const PublisherKey newKey;
    const std::string outdatedJar = JavaFixture::jar(TestJar::LingeringThread);
    installBrandedBundle();
    installJar(outdatedJar);

    serveSignedBy(3000, {&mKey, &newKey}, ",\n  \"keys\" : [\"" + newKey.publicKeyBase64() + "\"]\n");
    expectUpdated(runLauncher({"--start", "release 1"}));
    EXPECT_EQ(adoptedKeys(appData()), newKey.publicKeyBase64() + "\n");

    installJar(outdatedJar);
    serveSignedBy(3001, {&newKey});
    expectUpdated(runLauncher({"--start", "release 2"}));
    EXPECT_EQ(record(), "3001\n");

    const std::string jarHash = File(mRelease.jar).getSHA1();
    {
        SCOPED_TRACE("signed by the retired key");
        std::string retired;
        serveRelease([&](const std::string& body) {
            retired = withSerial(body, 3002);
            retired.replace(retired.find(jarHash), jarHash.size(), std::string(40, 'e'));
            return retired;
        });
        mServer->route("/lk/launcher.json.sig", Response::text(200, mKey.sign(retired)));
        expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "retired"}), "Manifest signature is invalid");
    }
    EXPECT_EQ(record(), "3001\n");

    mServer.reset();
    expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "offline"}), "Failed to download config file");
    serveSignedBy(3003, {&newKey});
    expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "online"}), "Manifest signature verified");
    EXPECT_EQ(record(), "3003\n");

    // An Info.plist that loses its key (as a native package built without one
    // would bring) keeps the adopted keys; without those too, the pinned
    // installation takes no unsigned manifest, offline and online.
    PublisherKey::plist(contents() + "/Info.plist", R"({"CFBundleExecutable": "launcher", "CFBundleName": "Skyforge"})",
                        false);
    serveSignedBy(3004, {&newKey});
    expectRanInstalledJarWithoutUpdate(runLauncher({"--start", "adopted"}), "Manifest signature verified");
    fs::remove(appData() + "/manifestKeys");
    installJar(outdatedJar);
    const std::string outdated = File(installedJar()).getSHA1();
    const std::string pinned = "No manifest is trusted: this installation accepted signed manifests before, and its "
                               "Info.plist names no LKPublicKey";
    serveRelease();
    expectRanWithoutUpdate(runLauncher({"--start", "unsigned"}), pinned, outdated);
    mServer.reset();
    expectRanWithoutUpdate(runLauncher({"--start", "offline"}), pinned, outdated);
    serveRelease();
    expectRanWithoutUpdate(runLauncher({"--start", "online"}), pinned, outdated);
}

// An Info.plist whose key cannot be used trusts no manifest, and says why:
// a release that is not signed by the publisher (here by another key) is not
// installed, the installed game starts, and so it does at the next start
// offline and online. Before, each of these states switched the check off.
TEST_F(SignedRelease, AnUnusableKeyTrustsNoManifest)
{
    const PublisherKey strangerKey;
    const std::string outdatedJar = JavaFixture::jar(TestJar::LingeringThread);
    const std::string plistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleExecutable</key><string>launcher</string>";
    const struct {
        const char* name;
        std::string content;
        std::string cause;
    } cases[] = {
        {"a <data> key", plistHead + "<key>LKPublicKey</key><data>" + mKey.publicKeyBase64() + "</data></dict></plist>\n",
         "Info.plist: LKPublicKey is not a string"},
        {"an empty key", plistHead + "<key>LKPublicKey</key><string></string></dict></plist>\n",
         "Info.plist: LKPublicKey is empty"},
        {"a key that is no key", plistHead + "<key>LKPublicKey</key><string>c2hvcnQ=</string></dict></plist>\n",
         "Info.plist: LKPublicKey is no list of base64 Ed25519 public keys"},
        {"a garbled file", "\x01\x02 no plist at all", "{unreadable}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        installBundle();
        const std::string plist = contents() + "/Info.plist";
        fs::remove(plist);
        std::ofstream(plist, std::ios::binary) << c.content;
        const std::string cause = c.cause == "{unreadable}"
                                      ? "Info.plist at " + plist + " is no readable property-list dictionary"
                                      : c.cause;
        installJar(outdatedJar);
        const std::string installed = File(installedJar()).getSHA1();
        serveSignedBy(4000, {&strangerKey});
        expectRanWithoutUpdate(runLauncher({"--start", "foreign"}), "No manifest is trusted: " + cause, installed);
        EXPECT_TRUE(contains(launcherLog(), "Manifest public key: unusable, no manifest is trusted: " + cause + "\n"))
            << launcherLog();
        EXPECT_EQ(requests("launcher.json"), 0);

        mServer.reset();
        expectRanWithoutUpdate(runLauncher({"--start", "offline"}), "No manifest is trusted: " + cause, installed);
        serveSignedBy(4001, {&mKey, &strangerKey});
        expectRanWithoutUpdate(runLauncher({"--start", "online"}), "No manifest is trusted: " + cause, installed);
        EXPECT_FALSE(fs::exists(appData() + "/manifestSerial"));
    }
}
