/*
 * Runs whole updates against a local HTTP server: the check task reads the manifest and the tasks
 * it leads to download, install and restart. The constructor lays out an installed launcher,
 * serveNewJar publishes a different jar, and runUpdate performs the run, so a test changes files
 * or routes before that last call. The results are read from the files on disk, the platform's
 * recorded starts and message boxes, and the log.
 */
#include <gtest/gtest.h>

#include "TaskFixture.h"
#include "settings/RunDecisions.h"
#include "support/FixtureTools.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"

namespace {

// The real factory and tasks from the manifest to the restart, on loopback.
class UpdateFlowTest : public TaskFixture {
protected:
    UpdateFlowTest()
    {
        // The manifest's apphash is the SHA-1 of these same bytes, so the native launcher counts
        // as current and the jar is what differs.
        mDir.write("app/MacOS/launcher", "native 302");
        mDir.write("app/runtime/jre-x64/17.0.9/release", "");
        mDir.write("work/launcher.jar", "old jar");
    }

    // Serves a manifest whose jar differs from the installed one, and its download.
    void serveNewJar(const std::string& jarBytes)
    {
        mDir.write("new.jar", jarBytes);
        ASSERT_TRUE(FixtureTools::xzLzma(mDir.file("new.jar"), mDir.file("new.jar.lzma")).ok());
        const std::string compressed = TempDir::read(mDir.file("new.jar.lzma"));
        // Two digests with different jobs: the outer sha1 is that of the unpacked jar, the one
        // beside the URL that of the compressed download.
        const std::string manifest = R"({"java": {"sha1": ")" + sha1Of(jarBytes) + R"(", "lzma": {"url": ")" +
                                     mServer.url("/launcher.jar.lzma") + R"(", "sha1": ")" + sha1Of(compressed) +
                                     R"("}}, "osx": {"apphash": ")" + sha1Of("native 302") + R"("}})";
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, manifest));
        mServer.route("/launcher.jar.lzma", TestHttpServer::Response::text(200, compressed));
    }

    void runUpdate()
    {
        // Lives until this function returns, so it covers both the building of the settings and
        // the run.
        const ScopedEnvironmentVariable url("LARKSPIRE_MANIFEST_URL", mServer.url("/lk/launcher.json"));
        makeSettings({"--nativePath", "/Applications/Larkspire.app"});
        // The one task queued by hand; the download, the installation and the restart must come
        // from the real tasks themselves.
        mRunner->addTask(mFactory.createCheckConfigurationTask(RunDecisions()), nullptr);
        // As the updater does: a run that stops early starts what is installed.
        mRunner->setStopTask(mFactory.createStartJarTask());
        mRunner->runTasks(nullptr);
    }

    TestHttpServer mServer;
};

TEST_F(UpdateFlowTest, AnOutdatedJarIsDownloadedInstalledAndTheLauncherRestarted)
{
    // The installed file says "old jar", so its digest differs from the manifest's and the
    // download starts.
    const std::string jarBytes = FixtureTools::sampleData(200000, 7);
    serveNewJar(jarBytes);
    runUpdate();

    EXPECT_EQ(TempDir::read(mWorkDir + "/launcher.jar"), jarBytes);
    EXPECT_FALSE(File(mWorkDir + "/launchertmp.jar.lzma").exist());
    ASSERT_EQ(mPlatform.mBundleStarts.size(), 1u);
    EXPECT_EQ(mPlatform.mBundleStarts[0].mPath, "/Applications/Larkspire.app");
    EXPECT_EQ(mPlatform.mBundleStarts[0].mArguments, mArguments);
    EXPECT_TRUE(mPlatform.mMessageBoxes.empty());

    const std::vector<std::string> lines = logLines();
    const std::vector<std::string> milestones = {"Downloaded config", "We need to update the java launcher!",
                                                 "runJavaLauncher", "Installing java launcher",
                                                 "Starting application: /Applications/Larkspire.app"};
    // Each search begins at the previous hit, so other lines may lie between the milestones but
    // their order must hold.
    auto at = lines.begin();
    for (const std::string& milestone : milestones) {
        at = std::find(at, lines.end(), milestone);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << milestone;
    }
}

// A failed update shows its message and then starts the launcher again, which
// runs the installed jar; a failed first installation has nothing to start.
TEST_F(UpdateFlowTest, AFailedDownloadShowsItsMessageAndStartsTheInstalledGame)
{
    serveNewJar("new jar");
    // Takes the place of the 200 answer that serveNewJar gave this path; the manifest stays valid,
    // so the failure happens in the download.
    mServer.route("/launcher.jar.lzma", TestHttpServer::Response::text(503, "busy"));
    runUpdate();

    // The download is asked for three times before the update is given up.
    EXPECT_EQ(mServer.requestCount("/launcher.jar.lzma"), 3);
    ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u);
    EXPECT_EQ(mPlatform.mMessageBoxes[0].mText, "Unable to update the Larkspire Game Launcher");
    ASSERT_EQ(mPlatform.mBundleStarts.size(), 1u);
    EXPECT_EQ(mPlatform.mBundleStarts[0].mPath, "/Applications/Larkspire.app");
    EXPECT_EQ(mPlatform.mBundleStarts[0].mArguments, mArguments);
    // The failed download must leave the installed jar as it was, since that is what the restarted
    // launcher runs.
    EXPECT_EQ(TempDir::read(mWorkDir + "/launcher.jar"), "old jar");
}

TEST_F(UpdateFlowTest, AFailedFirstInstallationShowsItsMessageAndStartsNothing)
{
    // Takes away the jar written by the constructor, before the run looks for it.
    File(mWorkDir + "/launcher.jar").remove();
    serveNewJar("new jar");
    mServer.route("/launcher.jar.lzma", TestHttpServer::Response::text(503, "busy"));
    runUpdate();

    ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u);
    // runUpdate sets the stop task here too, so an empty list also shows that it started nothing.
    EXPECT_TRUE(mPlatform.mBundleStarts.empty());
    EXPECT_FALSE(File(mWorkDir + "/launcher.jar").exist());
}

} // namespace
