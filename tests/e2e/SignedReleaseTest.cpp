// A publisher's bundle: its Info.plist names the product and the key its
// manifests are signed with. A replayed older manifest, one edited after
// signing, one without its signature and an expired one are all refused: the
// start runs what is installed, hands nothing over, and the next start,
// offline and online, still runs the game.

#include <filesystem>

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
        serveRelease([&](const std::string& body) {
            served = withSerial(body, serial);
            served = served.substr(0, served.rfind('}')) + extra + "}\n";
            return served;
        });
        mServer->route("/lk/launcher.json.sig", Response::text(200, mKey.sign(served)));
        return served;
    }

    void expectRanInstalledJarWithoutUpdate(const ChildResult& result, const std::string& reason)
    {
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        const std::string log = launcherLog();
        EXPECT_TRUE(contains(log, reason + "\n")) << log;
        EXPECT_FALSE(contains(log, "We need to update!")) << log;
        EXPECT_TRUE(contains(log, "Java done!\n")) << log;
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    }

    std::string record() const { return TempDir::read(appData() + "/manifestSerial"); }

    PublisherKey mKey;
};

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
