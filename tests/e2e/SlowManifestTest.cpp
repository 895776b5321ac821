// A manifest that is slow to come: someone at a terminal is told, once, that
// the launcher is checking for updates; the game starts all the same.

#include "FlowFixture.h"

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

}  // namespace
