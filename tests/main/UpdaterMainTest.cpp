/*
 * Runs commonMain in the test's own process, with a recording platform and window in place of real
 * ones, and checks which files are left, how often the manifest was asked for and what the user
 * was shown. The fixture fills an application directory, points the updater at a local HTTP server
 * through an environment variable and passes the arguments on. The working directory and the
 * environment belong to the whole process, so the fixture restores the one and unsets the other
 * after each test. A request count of zero is how the tests tell that no update was begun.
 */
#include "main/UpdaterMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "file/LogFile.h"
#include "support/LogCursor.h"
#include "support/RecordingPlatform.h"
#include "support/RecordingWindow.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

// Names relative to the application directory. SetUp puts one file into each of the three
// directories, so a removal has to take directories that are not empty.
const char* const removedByClean[] = {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"};

// commonMain on a recording platform: an application directory with every
// entry that "--clean" removes and one it must keep, and a manifest server
// that answers nothing useful, so that an update run ends with its message.
class UpdaterMainTest : public ::testing::Test {
protected:
    // The order matters in one place: the server's route and the variable naming it must be in
    // place before run(), since commonMain does its work inside that call.
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Kept as an absolute path, so that TearDown finds its way back from wherever the run or
        // the test has moved the process.
        mStartedIn = cwd;
        for (const char* name : {"game/a.txt", "runtime/jre-x64/17/release", "tools/b.txt", "nativelog.txt",
                                 "launcherLog.txt", "keep.txt"}) {
            mDir.write("app/" + std::string(name), "x");
        }
        mPlatform.mAppDataFolder = mDir.file("data");
        mPlatform.mApplicationDir = mDir.file("app");
        mPlatform.mExecutableName = mDir.write("app/MacOS/launcher", "program");
        // An unsigned product: without an Info.plist no manifest would be asked for.
        mDir.write("app/Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                     "</dict></plist>\n");
        // The 404 still counts as a request, so a test can see that the update ran although
        // nothing can be downloaded.
        mServer.route("/lk/launcher.json", TestHttpServer::Response::text(404, "not here"));
        setenv("LARKSPIRE_MANIFEST_URL", mServer.url("/lk/launcher.json").c_str(), 1);
        mPlatform.holdWindow(mWindow);
    }

    void TearDown() override
    {
        // Unset before the assertion, because a failed ASSERT leaves the function at once and the
        // variable would reach the next test.
        unsetenv("LARKSPIRE_MANIFEST_URL");
        ASSERT_EQ(chdir(mStartedIn.c_str()), 0);
    }

    void run(std::vector<std::string> arguments)
    {
        // commonMain gets its arguments as main does, with the program's own path first.
        arguments.insert(arguments.begin(), mPlatform.mExecutableName);
        commonMain(&mPlatform, mWindow.get(), mLog, arguments);
    }

    std::string mStartedIn;
    TempDir mDir;
    // Declared after mDir and before mPlatform on purpose: members are built in this order, the
    // log needs the directory's path, the platform needs the log and the window needs the
    // platform.
    LogFile mLog{mDir.file("log.txt"), false, false};
    RecordingPlatform mPlatform{mLog};
    std::shared_ptr<RecordingWindow> mWindow = std::make_shared<RecordingWindow>(&mPlatform);
    TestHttpServer mServer;
};

TEST_F(UpdaterMainTest, CleanRemovesTheInstalledPartsAndRunsNoTask)
{
    run({"--nativeLauncherVersion", "301", "--clean"});

    for (const char* name : removedByClean) {
        EXPECT_FALSE(fs::exists(mDir.file("app/") + name)) << name;
    }
    EXPECT_TRUE(fs::exists(mDir.file("app/keep.txt")));
    // Clean is a job of its own: no manifest is requested, no message appears and the window stays
    // with the platform.
    EXPECT_EQ(mServer.requestCount("/lk/launcher.json"), 0);
    EXPECT_TRUE(mPlatform.mMessageBoxes.empty());
    EXPECT_TRUE(mPlatform.holdsWindow()) << "the window was closed";
}

// Before any request: a slow manifest must not leave the user without a window.
TEST_F(UpdaterMainTest, WindowIsTitledWithTheProductNameAndShownBeforeTheManifestIsAsked)
{
    // The count is read inside the callback, at the moment of the call; after run() it could no
    // longer tell which came first.
    mWindow->setOnCall([this](const std::string& call) {
        if (call == "show") {
            EXPECT_EQ(mServer.requestCount("/lk/launcher.json"), 0);
        }
    });
    run({"--nativeLauncherVersion", "301"});

    const std::vector<std::string> calls = mWindow->calls();
    // Fatal, because the next two lines index the first two calls.
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls[0], "setTitle:Larkspire Updater");
    EXPECT_EQ(calls[1], "show");
    EXPECT_GE(mServer.requestCount("/lk/launcher.json"), 1) << "the update ran";
}

TEST_F(UpdaterMainTest, OnlyTheWholeWordCleanCountsOtherwiseTheUpdateRuns)
{
    for (const char* word : {"--CLEAN", "--clean=yes", "clean"}) {
        // One fixture serves three runs. Each run leaves a message and gives up the window, so
        // both are reset here, and the request count, which keeps growing, is compared with its
        // value before the run.
        mPlatform.mMessageBoxes.clear();
        mPlatform.holdWindow(mWindow);
        const int before = mServer.requestCount("/lk/launcher.json");

        run({word});

        for (const char* name : removedByClean) {
            EXPECT_TRUE(fs::exists(mDir.file("app/") + name)) << word << ": " << name;
        }
        EXPECT_GT(mServer.requestCount("/lk/launcher.json"), before) << word;
        ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u) << word;
        EXPECT_EQ(mPlatform.mMessageBoxes[0].mText, "Unable to download Larkspire. Please try again later.") << word;
        EXPECT_FALSE(mPlatform.holdsWindow()) << word << ": the window was not closed after the run";
    }
}

// The start directory named here is a regular file. Although --clean is also given, the run must
// end with the message before anything is removed.
TEST_F(UpdaterMainTest, InvalidStartDirectoryStopsBeforeCleaning)
{
    const std::string notADirectory = mDir.write("a-file", "x");

    run({"--workDir", notADirectory, "--clean"});

    for (const char* name : removedByClean) {
        EXPECT_TRUE(fs::exists(mDir.file("app/") + name)) << name;
    }
    ASSERT_EQ(mPlatform.mMessageBoxes.size(), 1u);
    EXPECT_NE(mPlatform.mMessageBoxes[0].mText.find("the specified path is not a valid directory."), std::string::npos);
    EXPECT_EQ(mServer.requestCount("/lk/launcher.json"), 0);
    EXPECT_TRUE(mPlatform.holdsWindow());
}

} // namespace

// The removal is relative to the application directory: where that cannot be
// entered, the directory the updater was started in must be left alone.
TEST_F(UpdaterMainTest, CleanRemovesNothingWhenTheApplicationDirectoryCannotBeEntered)
{
    // The names are ones that cleaning removes, placed in the current directory, so a removal by
    // relative path from the wrong place would show.
    for (const char* name : {"game/a.txt", "tools/b.txt", "launcherLog.txt", "nativelog.txt"}) {
        mDir.write("startedHere/" + std::string(name), "x");
    }
    ASSERT_EQ(chdir(mDir.file("startedHere").c_str()), 0);
    // This directory is never created, so entering it fails.
    mPlatform.mApplicationDir = mDir.file("gone");

    run({"--clean"});

    for (const char* name : {"game", "tools", "launcherLog.txt", "nativelog.txt"}) {
        EXPECT_TRUE(fs::exists(mDir.file("startedHere/") + name)) << name;
    }
    EXPECT_NE(LogCursor(mDir.file("log.txt"))
                  .bytes()
                  .find("Not cleaning: the application directory " + mDir.file("gone") + " cannot be entered"),
              std::string::npos)
        << LogCursor(mDir.file("log.txt")).bytes();
    EXPECT_EQ(mServer.requestCount("/lk/launcher.json"), 0);
}
