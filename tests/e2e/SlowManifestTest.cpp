// A manifest that is slow to come: someone at a terminal is told, once, that
// the launcher is checking for updates; the game starts all the same. A
// server that never answers holds no start for long.

#include <chrono>
#include <filesystem>

#include "FlowFixture.h"
#include "file/File.h"

namespace {

class SlowManifest : public FlowFixture {};

TEST_F(SlowManifest, ATerminalHearsOnceThatTheLauncherChecksForUpdates)
{
    const std::string notice = "Checking for updates…";
    const struct {
        const char* name;
        bool terminal;
        int manifestDelayMs;
        bool told;
    } cases[] = {
        {"terminal, slow manifest", true, 3000, true},
        {"pipe, slow manifest", false, 3000, false},
        {"terminal, quick manifest", true, 0, false},
    };
    installBundle();
    installJar(mRelease.jar);
    std::string manifest;
    serveRelease([&manifest](const std::string& text) {
        manifest = text;
        return text;
    });
    for (const auto& c : cases) {
        // The head at once, the body after the delay.
        TestHttpServer::Response slow = TestHttpServer::Response::text(200, manifest);
        slow.delayMs = c.manifestDelayMs;
        mServer->route("/lk/launcher.json", slow);

        const ChildResult result = c.terminal ? runLauncherOnTerminal({"--start", c.name}) : runLauncher({"--start", c.name});

        ASSERT_FALSE(result.timedOut) << c.name << ": " << result.output;
        EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.output;
        size_t told = 0;
        for (size_t at = result.output.find(notice); at != std::string::npos; at = result.output.find(notice, at + 1)) {
            ++told;
        }
        EXPECT_EQ(told, c.told ? 1u : 0u) << c.name << ": " << result.output;
        EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << c.name << ": the manifest loaded";
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << c.name;
        const std::vector<std::string> arguments = javaArguments();
        ASSERT_GE(arguments.size(), 2u) << c.name;
        EXPECT_EQ(arguments[1], c.name);
    }
}

// A server that takes the connection and never answers: with the game
// installed the launcher gives the manifest 5 s in all, then starts what is
// installed; a first start, with nothing to start, tells the user within 35 s
// (each of its 3 tries alone could wait 30 s). Then the next start online.
TEST_F(SlowManifest, AServerThatNeverAnswersHoldsNoStartForLong)
{
    const struct {
        const char* name;
        bool installed;
        int withinSeconds;
        const char* line;
    } cases[] = {
        {"installed", true, 15, "Manifest not received in time, starting the installed version\n"},
        {"first start", false, 35, "Manifest not received in time\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        installBundle();
        if (c.installed) {
            installJar(mRelease.jar);
        }
        serveRelease();
        mServer->route("/lk/launcher.json", TestHttpServer::Response::stall());

        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = runLauncher({}, {}, 60);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_LT(seconds, c.withinSeconds) << result.output;
        EXPECT_TRUE(contains(launcherLog(), c.line)) << launcherLog();
        EXPECT_EQ(contains(launcherLog(), "Java done!\n"), c.installed) << launcherLog();
        EXPECT_EQ(contains(result.output, "Unable to download Larkspire. Please try again later."), !c.installed)
            << result.output;

        serveRelease();
        const ChildResult online = runLauncher({});
        EXPECT_FALSE(online.timedOut) << online.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog() << updaterLog();
    }
}

// A server that always answers the manifest a little later than the 5 s a
// start with the game installed allows: the start that gave up remembers it
// (offline starts keep the record), and from the next start on the manifest
// gets its full time, loads and updates. The record stays while the manifest
// keeps missing the short wait, and goes once one comes within it.
TEST_F(SlowManifest, AManifestThatMissedTheShortWaitGetsTheFullTimeNextStart)
{
    const std::string record = appData() + "/manifestSlow";
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    const auto serveSlowly = [this] {
        std::string manifest;
        serveRelease([&manifest](const std::string& text) {
            manifest = text;
            return text;
        });
        TestHttpServer::Response slow = TestHttpServer::Response::text(200, manifest);
        slow.delayMs = 6000;
        mServer->route("/lk/launcher.json", slow);
    };
    const auto ranTheGame = [this](const ChildResult& result, const std::string& what) {
        EXPECT_FALSE(result.timedOut) << what << ": " << result.output;
        EXPECT_EQ(result.exitStatus, 0) << what << ": " << result.output;
        const std::vector<std::string> arguments = javaArguments();
        forgetJavaRun();
        return arguments.size() >= 2 && arguments[1] == what;
    };
    serveSlowly();

    EXPECT_TRUE(ranTheGame(runLauncher({"--start", "first"}), "first")) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "Manifest not received in time, starting the installed version\n"))
        << launcherLog();
    EXPECT_FALSE(contains(launcherLog(), "We need to update!")) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "The next start gives the manifest 30 s\n")) << launcherLog();
    EXPECT_TRUE(std::filesystem::exists(record));

    mServer.reset();
    EXPECT_TRUE(ranTheGame(runLauncher({"--start", "offline"}), "offline")) << launcherLog();
    EXPECT_TRUE(std::filesystem::exists(record)) << "an offline start says nothing of the server's speed";

    serveSlowly();
    const auto start = std::chrono::steady_clock::now();
    const ChildResult second = runLauncher({"--start", "second"});
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(second.timedOut) << second.output;
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1())
        << launcherLog() << updaterLog();
    // The relaunch after the update waited for the manifest too, and ran the game.
    EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << launcherLog();
    EXPECT_FALSE(contains(launcherLog(), "Manifest not received in time")) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
    EXPECT_TRUE(javaMainRan());
    forgetJavaRun();
    EXPECT_TRUE(std::filesystem::exists(record)) << "the manifest still missed the short wait";
    // The start, the updater and the relaunch each wait for the manifest once.
    EXPECT_LT(seconds, 60) << launcherLog();

    mServer.reset();
    EXPECT_TRUE(ranTheGame(runLauncher({"--start", "offline again"}), "offline again")) << launcherLog();
    EXPECT_TRUE(std::filesystem::exists(record));

    serveRelease();
    EXPECT_TRUE(ranTheGame(runLauncher({"--start", "quick"}), "quick")) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << launcherLog();
    EXPECT_FALSE(std::filesystem::exists(record)) << "the manifest came within the short wait";
}

}  // namespace
