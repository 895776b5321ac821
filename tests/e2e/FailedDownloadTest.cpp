// An update fails: the server swaps the jar (digest mismatch) or sends an
// endless body, the manifest names the jar at an address of another scheme, or
// a signed manifest has no "osx" part (no native package to fetch). The updater
// shows its message once and ends as a finished update does, in the installed
// game: the relaunched launcher starts it, and nothing installed changed. The
// next start, offline and online, runs.

#include <filesystem>
#include <limits>
#include <map>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/PublisherKey.h"
#include "support/TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class FailedDownload : public FlowFixture {
protected:
    // The release as served, signed when the bundle holds the publisher's key;
    // `edit` changes the manifest first.
    void serveHonest(const std::function<std::string(const std::string&)>& edit = nullptr)
    {
        std::string served;
        serveRelease([&](const std::string& manifest) {
            served = edit ? edit(manifest) : manifest;
            return served;
        });
        if (mSigned) {
            mServer->route("/lk/launcher.json.sig", TestHttpServer::Response::text(200, mKey.sign(served)));
        }
    }

    void sign()
    {
        mSigned = true;
        PublisherKey::plist(contents() + "/Info.plist",
                            R"({"CFBundleExecutable": "launcher", "LKPublicKey": ")" + mKey.publicKeyBase64() + "\"}",
                            true);
    }

    PublisherKey mKey;
    bool mSigned = false;
};

TEST_F(FailedDownload, EndsInTheInstalledGameAndTheNextStartsRun)
{
    using Response = TestHttpServer::Response;
    Response endless = Response::generatedBody(std::numeric_limits<uint64_t>::max());
    endless.framing = TestHttpServer::Framing::CloseDelimited;
    const struct {
        const char* name;
        // Serves the release with the fault.
        std::function<void()> serve;
        const char* logLine;
        const char* message = "Unable to update the Larkspire Game Launcher";
    } cases[] = {
        {"swapped jar",
         [this] {
             serveRelease();
             mServer->route("/lk/" + mRelease.jarFile, Response::text(200, "not the jar the manifest names"));
         },
         "Failed to download, hash mismatch"},
        {"endless body",
         [this, &endless] {
             serveRelease();
             mServer->route("/lk/" + mRelease.jarFile, endless);
         },
         "failed: the answer is longer than"},
        {"another scheme",
         [this] {
             serveHonest([](const std::string& manifest) {
                 const std::string from = "https://127.0.0.1";
                 std::string edited = manifest;
                 // The jar's entry is the one whose URL names the jar file.
                 const size_t jar = edited.find(BundleFixture::release().jarFile);
                 const size_t at = edited.rfind(from, jar);
                 if (at != std::string::npos) {
                     edited.replace(at, 5, "ftp");
                 }
                 return edited;
             });
         },
         "Download attempt 1 of 3 for ftp://"},
        {"a signed manifest without osx",
         [this] {
             sign();
             serveHonest([](const std::string& manifest) {
                 std::string edited = manifest;
                 const size_t at = edited.find("\"osx\"");
                 if (at != std::string::npos) {
                     edited.replace(at, 5, "\"ios\"");
                 }
                 return edited;
             });
         },
         "Native launcher outdated!", "Unable to update the Larkspire Native Launcher"},
    };
    const std::string older = JavaFixture::jar(TestJar::LingeringThread);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        mSigned = false;
        installBundle();
        installJar(older);
        c.serve();
        const std::map<std::string, std::string> installed = TreeSnapshot::of(bundle());
        forgetJavaRun();

        const ChildResult result = runLauncher({"--start", "failed"});

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(occurrences(result.output, c.message), 1u) << result.output;
        EXPECT_TRUE(contains(updaterLog(), c.logLine)) << updaterLog();
        EXPECT_TRUE(contains(updaterLog(), "Starting application: ")) << updaterLog();
        EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
        EXPECT_TRUE(TreeSnapshot::of(bundle()) == installed);
        EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());
        EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar.lzma"));

        std::unique_ptr<TestHttpServer> server = std::move(mServer);
        forgetJavaRun();
        const ChildResult offline = runLauncher({"--start", "offline"});
        ASSERT_FALSE(offline.timedOut) << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << offline.output;
        EXPECT_TRUE(javaMainRan()) << launcherLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());

        serveHonest();
        forgetJavaRun();
        const ChildResult online = runLauncher({"--start", "online"});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    }
}

} // namespace
