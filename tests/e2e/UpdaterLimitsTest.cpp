// An update under the limits a player's surroundings may set: standard output
// a pipe that nobody reads, and a limit on the size of the files it writes.
// Neither may kill the updater; the next start, offline and online, runs the game.

#include <filesystem>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

class UpdaterLimits : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        installBundle();
        installJar(TestJar::OlderRecorder);
        makeLauncherOutdated();
        mOldLauncher = File(launcher()).getSHA1();
        serveRelease();
    }

    // The launcher (and so the updater it hands over to) started by a shell
    // that first sets the scene with `prefix`; the launcher's arguments reach
    // the shell as its positional parameters, never as text.
    ChildResult runBehind(const std::string& script)
    {
        ChildOptions options;
        options.environment = launcherEnvironment();
        options.workingDirectory = mDir.path();
        options.timeoutSeconds = 120;
        return ChildProcess::run({"/bin/sh", "-c", script, "sh", launcher()}, options);
    }

    bool isUpdated() const
    {
        return File(launcher()).getSHA1() == File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1() &&
               File(installedJar()).getSHA1() == File(mRelease.jar).getSHA1();
    }

    void expectNextStartsRun()
    {
        std::unique_ptr<TestHttpServer> server = std::move(mServer);
        const ChildResult offline = runLauncher({"offline"});
        ASSERT_FALSE(offline.timedOut) << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << offline.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();

        mServer = std::move(server);
        serveRelease();
        const ChildResult online = runLauncher({"online"});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_TRUE(isUpdated()) << updaterLog();
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog() << updaterLog();
    }

    std::string mOldLauncher;
};

// The console window's lines go to a pipe whose reader is gone: each write
// fails, and the update goes on to the jar and the relaunch all the same.
TEST_F(UpdaterLimits, AStandardOutputThatNobodyReadsDoesNotStopTheUpdate)
{
    const ChildResult result = runBehind("\"$1\" | :");

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(isUpdated()) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
    expectNextStartsRun();
}

// A limit below the native package's size: the write fails with EFBIG instead
// of the updater dying of SIGXFSZ, each attempt says why, and nothing is kept.
// As after any failed update, its message is shown once and the installed game
// starts.
TEST_F(UpdaterLimits, AFileSizeLimitFailsTheDownloadWithALineThatNamesIt)
{
    forgetJavaRun();
    ASSERT_GT(fs::file_size(mRelease.releaseDir + "/" + mRelease.nativeFile), 4u << 20);
    // /bin/sh counts in blocks of 512 or 1024 bytes: 2 or 4 MiB, either below the package.
    const ChildResult result = runBehind("ulimit -f 4096 && exec \"$1\"");

    ASSERT_FALSE(result.timedOut) << result.output;
    const std::string log = updaterLog();
    EXPECT_TRUE(contains(log, "failed: writing the body failed: File too large\n")) << log;
    EXPECT_FALSE(fs::exists(appData() + "/tmpLauncher.tmp"));
    EXPECT_FALSE(fs::exists(appData() + "/tmpLauncher.tmp.validator"));
    EXPECT_EQ(File(launcher()).getSHA1(), mOldLauncher);
    const std::string message = "Unable to update the Larkspire Native Launcher";
    const size_t shown = result.output.find(message);
    EXPECT_NE(shown, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(message, shown + 1), std::string::npos) << result.output;
    EXPECT_TRUE(contains(log, "Starting application: " + bundle() + "\n")) << log;
    EXPECT_TRUE(javaMainRan()) << launcherLog();
    expectNextStartsRun();
}

} // namespace
