// Starts against a mirror that lies: a redirect from the https manifest down to
// plain http, and downloads that never end or run past their size. Nothing the
// mirror sends may be installed, and the next start, offline and online, runs
// the released jar (or, while the mirror lies, the installed one).

#include <algorithm>
#include <filesystem>
#include <limits>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

class HostileServer : public FlowFixture {
protected:
    // The value of "--start" that the Java launcher received.
    std::string startArgument() const
    {
        const std::vector<std::string> arguments = javaArguments();
        const auto start = std::find(arguments.begin(), arguments.end(), "--start");
        return start == arguments.end() || start + 1 == arguments.end() ? std::string() : *(start + 1);
    }

    // The start after the hostile one: offline, then online with the honest
    // release. Both reach Java main with `offlineJar`, then the released jar.
    void expectNextStartsRun(const std::string& offlineJar)
    {
        std::unique_ptr<TestHttpServer> server = std::move(mServer);
        const ChildResult offline = runLauncher({"--start", "offline"});
        ASSERT_FALSE(offline.timedOut) << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << offline.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(offlineJar).getSHA1());
        EXPECT_EQ(startArgument(), "offline");

        mServer = std::move(server);
        serveRelease();
        const ChildResult online = runLauncher({"--start", "online"});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog() << updaterLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
        EXPECT_EQ(startArgument(), "online");
    }
};

// The https manifest answers 302 to a plain-HTTP manifest that names another
// jar. The redirect is refused: this start runs what is installed, the plain
// server is never asked, and the log says why.
TEST_F(HostileServer, ARedirectFromTheHttpsManifestToHttpIsRefused)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    TestHttpServer evil;
    ASSERT_TRUE(evil.ok());
    const std::string evilManifest = TempDir::read(mRelease.releaseDir + "/launcher.json");
    std::string edited = evilManifest;
    const std::string jarUrl = BundleFixture::placeholderBase() + ("/" + mRelease.jarFile);
    edited.replace(edited.find(jarUrl), jarUrl.size(), evil.url("/evil.jar.lzma"));
    const std::string jarHash = File(mRelease.jar).getSHA1();
    edited.replace(edited.find(jarHash), jarHash.size(), std::string(40, 'e'));
    evil.route("/evil.json", TestHttpServer::Response::text(200, edited));
    evil.route("/evil.jar.lzma", TestHttpServer::Response::text(200, "not the released jar"));
    mServer->route("/lk/launcher.json", TestHttpServer::Response::redirect(evil.url("/evil.json")));

    const ChildResult result = runLauncher({"--start", "redirected"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(evil.requestCount("/evil.json") + evil.requestCount("/evil.jar.lzma"), 0);
    EXPECT_EQ(updaterLog(), "") << "nothing was handed over";
    EXPECT_EQ(File(installedJar()).getSHA1(), jarHash);
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "Manifest download attempt 1 failed: redirect from https to http refused: " +
                                  evil.url("/evil.json") + "\n"))
        << log;
    EXPECT_TRUE(contains(log, "Java done!\n")) << log;
    EXPECT_EQ(startArgument(), "redirected");

    expectNextStartsRun(mRelease.jar);
}

// The jar is outdated and its download never ends, or runs past the
// manifest's "size": the updater stops at the first byte too many, keeps the
// installed jar, leaves no partial file and tells the user.
TEST_F(HostileServer, ADownloadPastItsSizeStopsAndKeepsTheInstalledJar)
{
    using Response = TestHttpServer::Response;
    Response endless = Response::generatedBody(std::numeric_limits<uint64_t>::max());
    endless.framing = TestHttpServer::Framing::CloseDelimited;
    const uint64_t jarSize = fs::file_size(mRelease.releaseDir + "/" + mRelease.jarFile);
    Response padded = Response::text(200, TempDir::read(mRelease.releaseDir + "/" + mRelease.jarFile) +
                                              std::string(1024 * 1024, '\0'));
    const struct {
        const char* name;
        Response answer;
    } cases[] = {{"endless", endless}, {"padded", padded}};
    const std::string older = JavaFixture::jar(TestJar::LingeringThread);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mBundle);
        fs::remove_all(home());
        fs::create_directories(home());
        installBundle();
        installJar(older);
        serveRelease();
        mServer->route("/lk/" + mRelease.jarFile, c.answer);

        const ChildResult result = runLauncher({"--start", "hostile"});

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_TRUE(contains(result.output, "Unable to update the Larkspire Game Launcher")) << result.output;
        const std::string log = updaterLog();
        const std::string reason = "failed: the answer is longer than " + std::to_string(jarSize) + " bytes\n";
        for (const char* attempt : {"1", "2", "3"}) {
            EXPECT_TRUE(contains(log, std::string("Download attempt ") + attempt + " of " +
                                          mServer->url("/lk/" + mRelease.jarFile) + " " + reason))
                << log;
        }
        EXPECT_FALSE(contains(log, "hash mismatch")) << log;
        EXPECT_EQ(requests(mRelease.jarFile), 3);
        EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar.lzma"));
        EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());

        expectNextStartsRun(older);
    }
}

} // namespace
