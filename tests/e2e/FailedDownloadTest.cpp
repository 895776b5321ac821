// The jar is outdated, and its download fails: the server swaps the artifact
// (digest mismatch), sends an endless body, or the manifest names the jar at an
// address of another scheme. The updater shows its message once and ends as a
// finished update does, in the installed game: the relaunched launcher starts
// it, and nothing installed changed. The next start, offline and online, runs.

#include <filesystem>
#include <limits>
#include <map>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"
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
             serveRelease([](const std::string& manifest) {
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
    };
    const std::string older = JavaFixture::jar(TestJar::LingeringThread);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        installBundle();
        installJar(older);
        const std::map<std::string, std::string> installed = TreeSnapshot::of(bundle());
        c.serve();
        forgetJavaRun();

        const ChildResult result = runLauncher({"--start", "failed"});

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(occurrences(result.output, "Unable to update the Larkspire Game Launcher"), 1u) << result.output;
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

        serveRelease();
        forgetJavaRun();
        const ChildResult online = runLauncher({"--start", "online"});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    }
}

} // namespace
