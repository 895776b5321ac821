#include <gtest/gtest.h>

#include "RecordingTaskFactory.h"
#include "TaskFixture.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"
#include "tasks/CheckConfigurationTask.h"

namespace {

const std::string kExecutable = "native launcher 302";
const std::string kJar = "installed jar";

class CheckConfigurationTaskTest : public TaskFixture {
protected:
    CheckConfigurationTaskTest()
        : mRecording(mLog)
    {
        mDir.write("app/MacOS/launcher", kExecutable);
    }

    // The manifest's digests of the native launcher and the jar.
    void serveManifest(const std::string& appHash, const std::string& launcherHash)
    {
        const std::string manifest = R"({
          "java": {"sha1": ")" + launcherHash + R"(",
                   "lzma": {"url": "http://jar.example/launcher.jar.lzma", "sha1": "jarlzmasha"}},
          "osx": {"apphash": ")" + appHash + R"(", "applink": "http://app.example/native.zip",
                  "downloadhash": "nativesha",
                  "64": {"jre": {"version": "17.0.9", "url": "http://rt.example/jre.lzma", "sha1": "rtsha"}}}
        })";
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(200, manifest));
    }

    // Runs the check task made on the recording factory, then whatever it queued.
    void runCheck(const std::string& manifestUrl, const std::vector<std::string>& extra = {})
    {
        const ScopedEnvironmentVariable url("LARKSPIRE_MANIFEST_URL", manifestUrl);
        makeSettings(extra);
        mRunner->addTask(std::make_shared<CheckConfigurationTask>(mLog, mRecording), nullptr);
        mRunner->runTasks(nullptr);
    }

    std::string manifestUrl() const { return mServer.url("/lk/launcher.json"); }

    size_t logCount(const std::string& line) const
    {
        const std::vector<std::string> lines = logLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    TestHttpServer mServer;
    RecordingTaskFactory mRecording;
};

TEST_F(CheckConfigurationTaskTest, EverythingCurrentOnMacQueuesOnlyTheStart)
{
    mDir.write("work/launcher.jar", kJar);
    serveManifest(sha1Of(kExecutable), sha1Of(kJar));
    runCheck(manifestUrl());

    EXPECT_EQ(mRecording.mRan, (std::vector<std::string>{"start"}));
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "LauncherConfiguration from: " + manifestUrl(),
                              "Downloaded config",
                              "Native launcher is current",
                              "Java launcher is current: " + sha1Of(kJar) + "(" + sha1Of(kJar) + ")",
                              "Check to see if we can run the launcher",
                              "runJavaLauncher",
                          }));
}

TEST_F(CheckConfigurationTaskTest, EverythingOutdatedOnMacQueuesNativeThenJarThenStart)
{
    // No jar installed yet; the runtime differs, but macOS never updates it alone.
    mDir.write("app/runtime/jre-x64/11.0.2/release", "");
    serveManifest("otherapphash", "newjarhash");
    runCheck(manifestUrl());

    const std::string work = mWorkDir;
    EXPECT_EQ(mRecording.mRan,
              (std::vector<std::string>{
                  "download(http://app.example/native.zip | " + work + "/tmpLauncher.tmp | Downloading runtime | 3 | "
                  "nativesha | next updateLauncher(" + work + "/tmpLauncher.tmp | fail none) | fail fail(Unable to "
                  "update the Larkspire Native Launcher | false))",
                  "download(http://jar.example/launcher.jar.lzma | " + work + "/launchertmp.jar.lzma | Downloading "
                  "launcher | 3 | jarlzmasha | next installLauncher(" + work + "/launcher | next none | fail none) | "
                  "fail fail(Unable to update the Larkspire Game Launcher | true))",
                  "start",
              }));
    EXPECT_EQ(logCount("Native update needed"), 1u);
    EXPECT_EQ(logCount("Native launcher outdated!"), 1u);
    EXPECT_EQ(logCount("Hash should be otherapphash"), 1u);
    EXPECT_EQ(logCount("Game launcher outdated!"), 1u);
    EXPECT_EQ(logCount("Hash should be newjarhash"), 1u);
    EXPECT_EQ(logCount("Update Java Version"), 0u);
    EXPECT_EQ(mSettings->mJavaVersion, "11.0.2");
}

TEST_F(CheckConfigurationTaskTest, OutdatedNativeLauncherElsewhereComesAlone)
{
    mPlatform.mIsOSX = false;
    serveManifest("otherapphash", "newjarhash");
    runCheck(manifestUrl());

    ASSERT_EQ(mRecording.mRan.size(), 1u);
    EXPECT_NE(mRecording.mRan[0].find(" | Downloading native launcher | "), std::string::npos) << mRecording.mRan[0];
    EXPECT_EQ(logCount("Native update needed"), 3u);
    EXPECT_EQ(logCount("runJavaLauncher"), 0u);
    EXPECT_EQ(logCount("Check to see if we can run the launcher"), 1u);
}

TEST_F(CheckConfigurationTaskTest, MissingRuntimeElsewhereIsDownloadedIntoTheTemporaryDirectory)
{
    mPlatform.mIsOSX = false;
    // Elsewhere the launcher directory is the application directory's "game".
    mDir.write("app/game/launcher.jar", kJar);
    serveManifest(sha1Of(kExecutable), sha1Of(kJar));
    const std::string tmp = mDir.file("t");
    runCheck(manifestUrl(), {"--tmpDir", tmp});

    EXPECT_EQ(mRecording.mRan,
              (std::vector<std::string>{
                  "download(http://rt.example/jre.lzma | " + tmp + "//_tmpJava.lzma | Downloading runtime | 3 | rtsha | "
                  "next installJava(" + tmp + "//_tmpJava | ./runtime/jre-x64/17.0.9 | next none | fail none) | "
                  "fail fail(Unable to download the Larkspire Runtime Environment | true))",
                  "start",
              }));
    EXPECT_EQ(mSettings->mJavaVersion, "17.0.9");
    EXPECT_EQ(logCount("Runtime version should be should be 17.0.9"), 1u);
}

TEST_F(CheckConfigurationTaskTest, UnreachableManifest)
{
    // Nothing listens on the port of a stopped server.
    const std::string unreachable = manifestUrl();
    mServer.stop();
    const struct {
        const char* name;
        bool installed;
        std::vector<std::string> ran;
    } cases[] = {
        {"nothing installed", false, {"fail(Unable to download Larkspire. Please try again later. | true)"}},
        {"runtime and jar installed", true, {"start"}},
    };
    for (const auto& c : cases) {
        mRecording.mRan.clear();
        if (c.installed) {
            mDir.write("work/launcher.jar", kJar);
            mDir.write("app/runtime/jre-x64/17.0.9/release", "");
        }
        runCheck(unreachable);
        EXPECT_EQ(mRecording.mRan, c.ran) << c.name;
        EXPECT_EQ(logLines().back(), c.installed ? "runJavaLauncher" : "Failed to download manifest") << c.name;
    }
}

} // namespace
