/*
 * Runs the start task and the launcher update task through a real TaskRunner and checks what
 * reached the platform, what was logged and whether the run went on. Settings come first, then a
 * runner, then the task under test with a scripted task named "later" queued behind it; "later"
 * missing from the recorded names means the tested task ended the run. The update tests use a
 * second platform that records the unpack instead of doing it, and its mBranches picks the macOS,
 * Windows or remaining branch of the task.
 */
#include <gtest/gtest.h>

#include "TaskFixture.h"
#include "support/FifoRecord.h"
#include "tasks/StartJarTask.h"
#include "tasks/UpdateLauncherTask.h"

namespace {

// Start task ------------------------------------------------------------------

class StartJarTaskTest : public TaskFixture {
protected:
    // The test body dereferences mSettings for its runners, so the settings must exist before it
    // starts.
    StartJarTaskTest() { makeSettings(); }
};

TEST_F(StartJarTaskTest, StartsTheApplicationAfterTheFirstNativePathWithTheWholeVector)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* started; // nullptr: nothing started
    } cases[] = {
        {"option last", {"updater", "--workDir", "/w", "--nativePath"}, nullptr},
        // What the settings append is no value of an option the process received last.
        {"option last before the appended version",
         {"updater", "--workDir", "/w", "--nativePath", "--nativeLauncherVersion", "302"}, nullptr},
        {"option with a value before the appended version",
         {"updater", "--nativePath", "/Apps/A.app", "--nativeLauncherVersion", "302"}, "/Apps/A.app"},
        {"option twice", {"updater", "--nativePath", "/Apps/First.app", "--x", "--nativePath", "/Apps/Second.app"},
         "/Apps/First.app"},
        {"option absent", {"updater", "--nativeLauncherVersion", "302"}, nullptr},
    };
    for (const auto& c : cases) {
        mPlatform.mBundleStarts.clear();
        // The settings read the vector as it is when the task runs.
        mArguments = c.arguments;
        // The cases share one log file, so a case is judged by the single line it adds to this
        // count.
        const size_t linesBefore = logLines().size();
        std::vector<std::string> ran;
        // A runner keeps its tasks after a run. Reusing one would run the earlier cases' tasks
        // again and add their log lines and names.
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        mRunner->addTask(mFactory.createStartJarTask(), nullptr);
        mRunner->addTask(std::make_shared<ScriptedTask>("later", ran, mLog, mFactory), nullptr);
        mRunner->runTasks(nullptr);

        const std::vector<std::string> lines = logLines();
        ASSERT_EQ(lines.size(), linesBefore + 1) << c.name;
        // Holds whether or not something started: the start task does not end the run when it
        // finds no path.
        EXPECT_EQ(ran, std::vector<std::string>{"later"}) << c.name;
        if (c.started == nullptr) {
            EXPECT_EQ(lines.back(), "Can't start the application...") << c.name;
            EXPECT_TRUE(mPlatform.mBundleStarts.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(lines.back(), std::string("Starting application: ") + c.started) << c.name;
        ASSERT_EQ(mPlatform.mBundleStarts.size(), 1u) << c.name;
        EXPECT_EQ(mPlatform.mBundleStarts[0].mPath, c.started) << c.name;
        EXPECT_EQ(mPlatform.mBundleStarts[0].mArguments, c.arguments) << c.name;
    }
}

// Native launcher update task ---------------------------------------------------

// Records what it was asked to install.
class UnpackRecordingPlatform : public RecordingPlatform {
public:
    using RecordingPlatform::RecordingPlatform;
    // Returning normally makes the task carry on as after a finished unpack, while the disk stays
    // untouched.
    void unpackUpdater(const File& archive, const std::string& launcherSha1, const std::vector<BundleIndex::Entry>&,
                       Settings&, Window&) override
    {
        mUnpacked.push_back(archive.getPath());
        mLauncherDigests.push_back(launcherSha1);
    }
    // One entry per call in both lists, so the same index in each belongs to the same unpack.
    std::vector<std::string> mUnpacked;
    std::vector<std::string> mLauncherDigests;
};

class UpdateLauncherTaskTest : public TaskFixture {
protected:
    UpdateLauncherTaskTest()
        : mUnpackPlatform(mLog)
        , mUnpackPointer(&mUnpackPlatform)
    {
        // The base fixture is already constructed here, so mAppDir and mPlatform hold their
        // values. Both platforms then give the same directory and executable name.
        mUnpackPlatform.mApplicationDir = mAppDir;
        mUnpackPlatform.mExecutableName = mPlatform.mExecutableName;
    }

    // The settings of the shared code's `branches`.
    void makeSettingsOn(RecordingPlatform::Branches branches)
    {
        mUnpackPlatform.mBranches = branches;
        mArguments = {"updater", "--workDir", mWorkDir};
        mSettings = std::make_unique<Settings>(&mUnpackPlatform, mArguments);
        // The runner gets the unpack platform, not the fixture's mPlatform, or the recorded lists
        // would stay empty.
        mRunner = std::make_unique<TaskRunner>(mUnpackPointer, mWindow, *mSettings);
    }

    // Runs the update task (with `failTask`) and a task behind it.
    void runUpdate(const std::shared_ptr<Task>& failTask)
    {
        mRunner->addTask(mFactory.createUpdateLauncherTask(mPackage, kLauncherSha1, {}, failTask), nullptr);
        mRunner->addTask(std::make_shared<ScriptedTask>("later", mRan, mLog, mFactory), nullptr);
        mRunner->runTasks(nullptr);
    }

    UnpackRecordingPlatform mUnpackPlatform;
    Platform* mUnpackPointer;
    // Just a path: these tests write no package there, since the recorder does not open it.
    const std::string mPackage = mWorkDir + "/tmpLauncher.tmp";
    const std::string kLauncherSha1 = "3f786850e387550fdab836ed7e6dc881de23001b";
    std::vector<std::string> mRan;
};

// The task's macOS branch, with the unpack recorded; the real unpack over a
// bundle is PlatformOSXUpdaterTest's.
TEST_F(UpdateLauncherTaskTest, OnMacItInstallsThePackageAndTheRunGoesOn)
{
    makeSettingsOn(RecordingPlatform::Branches::MacOS);
    runUpdate(nullptr);
    EXPECT_EQ(mUnpackPlatform.mUnpacked, std::vector<std::string>{mPackage});
    EXPECT_EQ(mUnpackPlatform.mLauncherDigests, std::vector<std::string>{kLauncherSha1});
    EXPECT_EQ(mRan, std::vector<std::string>{"later"});
}

// The scripted task behind it does not run: here the update task's result stops the runner, unlike
// on macOS.
TEST_F(UpdateLauncherTaskTest, ElsewhereItInstallsThePackageAndEndsTheRun)
{
    makeSettingsOn(RecordingPlatform::Branches::Neither);
    runUpdate(nullptr);
    EXPECT_EQ(mUnpackPlatform.mUnpacked, std::vector<std::string>{mPackage});
    EXPECT_TRUE(mRan.empty());
}

TEST_F(UpdateLauncherTaskTest, OnWindowsItStartsTheNativeUpdaterAndEndsTheRun)
{
    // A stand-in updater that writes the arguments it got, one per line. The
    // task reaps it itself: the test reads what it wrote to the end instead.
    const FifoRecord record(mDir.file("updater-arguments"));
    ASSERT_TRUE(record.ok());
    // The script prints "$@" with one argument per line, so an argument containing blanks still
    // takes one line in the record.
    mDir.write("app/tools/NativeUpdater.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.path() + "'\n");
    File(mDir.file("app/tools/NativeUpdater.exe")).setExecutableFlag();
    makeSettingsOn(RecordingPlatform::Branches::Windows);
    runUpdate(nullptr);

    // On this branch the unpack gets the updater program's relative path, while the package path
    // travels to that program as its second argument.
    EXPECT_EQ(mUnpackPlatform.mUnpacked, std::vector<std::string>{"tools/NativeUpdater.exe"});
    EXPECT_TRUE(mRan.empty());
    // The order is part of the contract: executable name, package path, then the Java arguments as
    // the settings give them.
    std::string expected = mPlatform.mExecutableName + "\n" + mPackage + "\n";
    for (const std::string& argument : mSettings->getJavaArguments()) {
        expected += argument + "\n";
    }
    EXPECT_EQ(record.read(10), expected);
}

// No NativeUpdater.exe is written in this test, so the start fails. With a failure task the run
// goes on and that task comes after "later"; without one the run ends at once.
TEST_F(UpdateLauncherTaskTest, OnWindowsAFailedStartQueuesTheFailureTaskAtTheEnd)
{
    makeSettingsOn(RecordingPlatform::Branches::Windows);
    runUpdate(std::make_shared<ScriptedTask>("fail", mRan, mLog, mFactory));
    EXPECT_EQ(mRan, (std::vector<std::string>{"later", "fail"}));

    mRan.clear();
    // The first runner still holds its three tasks, so the case without a failure task needs an
    // empty queue.
    mRunner = std::make_unique<TaskRunner>(mUnpackPointer, mWindow, *mSettings);
    runUpdate(nullptr);
    EXPECT_TRUE(mRan.empty());
}

} // namespace
