/*
 * Runs the runtime and launcher install tasks through a TaskRunner on real archives in a temporary
 * directory, then checks the files left, the log, the window calls and the tasks that followed.
 * The scripted tasks share one list, mRan, which tells the outcome: next then later after a
 * success, fail then later after a failure or a close. A test lays out what is already installed
 * and builds the archive before it runs the task. Where the tests look for the archive afterwards
 * they expect it gone, after a failure too, so every run needs a new one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "TaskFixture.h"
#include "support/FixtureTools.h"
#include "tasks/InstallJavaTask.h"
#include "tasks/InstallLauncherTask.h"

namespace {

mode_t modeOf(const std::string& path)
{
    // A path that stat cannot read gives 0, the same as a file without permission bits, so
    // isExecutable is false for a missing file. The mask drops the file type and keeps the
    // permission and special bits.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool isExecutable(const std::string& path)
{
    // All three execute bits are required: 0755 & 0111 is 0111 and passes, 0744 & 0111 is 0100 and
    // does not.
    return (modeOf(path) & 0111) == 0111;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    // Compares whole lines, so an expected text must be the complete log line and not a part of
    // it.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class InstallTaskTest : public TaskFixture {
protected:
    // The settings must exist before a derived constructor body runs, because the runtime fixture
    // writes mJavaVersion through mSettings.
    InstallTaskTest() { makeSettings(); }

    std::shared_ptr<ScriptedTask> scripted(const std::string& name)
    {
        return std::make_shared<ScriptedTask>(name, mRan, mLog, mFactory);
    }

    // Queues `task` and a task behind it, and runs them.
    void runInstall(const std::shared_ptr<Task>& task)
    {
        // The follow-up is queued while the install task runs, when "later" is already waiting. An
        // expected order of next, later therefore also shows that the follow-up goes ahead of the
        // tasks queued before it.
        mRunner->addTask(task, nullptr);
        mRunner->addTask(scripted("later"), nullptr);
        mRunner->runTasks(nullptr);
    }

    // `entries` zipped by Python, then compressed to LZMA-alone at `lzmaPath`.
    void makeZipLzma(const std::vector<ZipFixtureEntry>& entries, const std::string& lzmaPath)
    {
        const std::string zip = mDir.file("fixture.zip");
        ASSERT_TRUE(FixtureTools::pythonZip(zip, entries, false).ok());
        ASSERT_TRUE(FixtureTools::pythonLzmaAlone(zip, lzmaPath, true).ok());
        File(zip).remove();
    }

    // Declared before mNext and mFail, whose initializers pass it to the tasks; members are
    // initialized in the order of declaration.
    std::vector<std::string> mRan;
    std::shared_ptr<ScriptedTask> mNext = scripted("next");
    std::shared_ptr<ScriptedTask> mFail = scripted("fail");
};

// Runtime installation ------------------------------------------------------

class InstallJavaTaskTest : public InstallTaskTest {
protected:
    InstallJavaTaskTest()
    {
        // The version already installed: a successful install has to remove it, a failed or closed
        // one has to leave its content as it is.
        mDir.write("app/runtime/jre-x64/11.0.2/bin/java", "old java");
        // What the check task leaves for the installation.
        mSettings->mJavaVersion = "17.0.9";
        // The doubled slash names the same directory as work/_tmpJava, so a file written under
        // either spelling is the one the task opens.
        mBase = mDir.file("work//_tmpJava");
    }

    void makeRuntimeArchive()
    {
        // The entries cover both sides of the permission check: programs in bin, one program
        // outside it (lib/jspawnhelper), and lib/modules, which must not become executable.
        // lib/modules is also stored uncompressed, so unpacking meets both kinds of entry.
        makeZipLzma({{"release", "JAVA_VERSION=\"17.0.9\""},
                     {"bin/java", FixtureTools::sampleData(40000, 1)},
                     {"bin/keytool", "keytool"},
                     {"lib/jspawnhelper", "helper"},
                     {"lib/modules", FixtureTools::sampleData(100000, 2), ZipFixtureEntry::Stored}},
                    mBase + ".lzma");
    }

    std::shared_ptr<Task> installTask()
    {
        // The target is relative, while runtime() looks for the result under app/ in the temporary
        // directory; both have to lead to the same place for the checks to mean anything.
        return mFactory.createInstallJavaTask(mBase + ".lzma", File("./runtime/jre-x64/17.0.9"), mNext, mFail);
    }

    std::string runtime(const std::string& relative) const { return mDir.file("app/runtime/jre-x64/" + relative); }

    std::string mBase;
};

TEST_F(InstallJavaTaskTest, UnpacksIntoPlaceRemovesOtherVersionsAndMarksPrograms)
{
    makeRuntimeArchive();
    runInstall(installTask());

    EXPECT_EQ(TempDir::read(runtime("17.0.9/bin/java")), FixtureTools::sampleData(40000, 1));
    EXPECT_EQ(TempDir::read(runtime("17.0.9/lib/modules")), FixtureTools::sampleData(100000, 2));
    for (const char* program : {"17.0.9/bin/java", "17.0.9/bin/keytool", "17.0.9/lib/jspawnhelper"}) {
        EXPECT_TRUE(isExecutable(runtime(program))) << program;
        // Tests the write bit for others alone: 0755 & 0002 is 0, while 0777 & 0002 is 2 and
        // fails.
        EXPECT_EQ(modeOf(runtime(program)) & 0002, 0u) << program << " is world-writable";
    }
    EXPECT_FALSE(isExecutable(runtime("17.0.9/lib/modules")));
    EXPECT_FALSE(File(runtime("11.0.2")).exist());
    // The archive is unpacked into a directory with the suffix _tmp, which takes the final name
    // once complete, so none may remain.
    EXPECT_FALSE(File(runtime("17.0.9_tmp")).exist());
    EXPECT_FALSE(File(mBase + ".lzma").exist());
    EXPECT_FALSE(File(mBase + ".zip").exist());

    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(hasLine(lines, "Installing java"));
    EXPECT_TRUE(hasLine(lines, "11.0.2 does not match 17.0.9"));
    EXPECT_TRUE(hasLine(lines, "Java bin dir: ./runtime/jre-x64/17.0.9/bin"));
    // The complete list is compared, so an added, missing or reordered window call fails the test.
    EXPECT_EQ(mWindow.calls(), (std::vector<std::string>{"setProgress:100", "setText:Setting up runtime",
                                                         "setSubText:", "setIndeterminate:1"}));
    EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"}));
    EXPECT_FALSE(mWindow.hasCloseAction());
}

// The archive has neither bin nor lib/jspawnhelper, so there is nothing to mark as executable.
// That is no failure: the old version still goes, and the bin directory is logged although it does
// not exist.
TEST_F(InstallJavaTaskTest, ARuntimeWithoutBinOrSpawnHelperIsInstalledAndStillLogged)
{
    makeZipLzma({{"release", "JAVA_VERSION=\"17.0.9\""}, {"lib/modules", "modules"}}, mBase + ".lzma");
    runInstall(installTask());

    EXPECT_EQ(TempDir::read(runtime("17.0.9/lib/modules")), "modules");
    EXPECT_FALSE(File(runtime("11.0.2")).exist());
    EXPECT_TRUE(hasLine(logLines(), "Java bin dir: ./runtime/jre-x64/17.0.9/bin"));
    EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"}));
}

TEST_F(InstallJavaTaskTest, AFailedUnpackKeepsTheInstalledRuntime)
{
    // The first row fails while the LZMA layer is read; the second passes that layer and fails in
    // the ZIP inside it. The explicit length 5 keeps the zero bytes, as a plain C string would end
    // after its first byte.
    const struct {
        const char* name;
        std::function<void()> makeArchive;
    } cases[] = {
        {"damaged LZMA", [this] { mDir.write("work/_tmpJava.lzma", std::string("\x5d\x00\x00\x80\x00", 5) + "garbage"); }},
        {"damaged ZIP inside",
         [this] {
             const std::string zip = mDir.file("damaged.zip");
             ASSERT_TRUE(FixtureTools::damagedDeflateZip(zip, "bin/java", "partial java").ok());
             ASSERT_TRUE(FixtureTools::pythonLzmaAlone(zip, mBase + ".lzma", false).ok());
         }},
    };
    for (const auto& c : cases) {
        // The list is emptied in place because mNext and mFail go on writing to this same vector.
        // The old runtime is written once, in the constructor, so the second row also relies on
        // the first having kept it.
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        c.makeArchive();
        runInstall(installTask());

        EXPECT_EQ(TempDir::read(runtime("11.0.2/bin/java")), "old java") << c.name;
        EXPECT_FALSE(File(runtime("17.0.9")).exist()) << c.name;
        EXPECT_FALSE(File(runtime("17.0.9_tmp")).exist()) << c.name;
        EXPECT_FALSE(File(mBase + ".lzma").exist()) << c.name;
        EXPECT_FALSE(File(mBase + ".zip").exist()) << c.name;
        EXPECT_TRUE(hasLine(logLines(), "Runtime not installed, keeping the installed versions")) << c.name;
        EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"})) << c.name;
    }
}

TEST_F(InstallJavaTaskTest, CloseDuringTheInstallationRemovesOnlyTheNewVersion)
{
    makeRuntimeArchive();
    // The hook runs inside the window call, which puts the close at a fixed point of the
    // installation: after setProgress:100 and before the sub text is set.
    mWindow.setOnCall([this](const std::string& call) {
        if (call == "setText:Setting up runtime") {
            mWindow.close();
        }
    });
    runInstall(installTask());

    EXPECT_FALSE(File(runtime("17.0.9")).exist());
    EXPECT_EQ(TempDir::read(runtime("11.0.2/bin/java")), "old java");
    EXPECT_FALSE(File(mBase + ".lzma").exist());
    EXPECT_FALSE(File(mBase + ".zip").exist());
    for (const std::string& line : logLines()) {
        EXPECT_EQ(line.find("Java bin dir: "), std::string::npos);
    }
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
    // After run has returned a close reaches nothing.
    EXPECT_FALSE(mWindow.hasCloseAction());
    mWindow.close();
}

TEST_F(InstallJavaTaskTest, ALeftoverVersionDirectoryIsNeverOverwritten)
{
    // The archive has no marker file, so a surviving marker shows that the directory was not
    // replaced, and the absent bin/java shows that nothing was merged into it.
    mDir.write("app/runtime/jre-x64/17.0.9/marker", "leftover");
    makeRuntimeArchive();
    runInstall(installTask());

    EXPECT_EQ(TempDir::read(runtime("17.0.9/marker")), "leftover");
    EXPECT_FALSE(File(runtime("17.0.9/bin/java")).exist());
    // The version directory stands, so everything else counts as an old version,
    // the staging directory that could not be moved included.
    EXPECT_TRUE(hasLine(logLines(), "17.0.9_tmp does not match 17.0.9"));
    EXPECT_FALSE(File(runtime("11.0.2")).exist());
    EXPECT_FALSE(File(mBase + ".zip").exist());
}

// Launcher jar installation -------------------------------------------------

class InstallLauncherTaskTest : public InstallTaskTest {
protected:
    InstallLauncherTaskTest()
        : mBase(mWorkDir + "/launcher")
        , mInstalled(mWorkDir + "/launcher.jar")
    {
    }

    std::shared_ptr<Task> installTask()
    {
        // The name is launchertmp.jar.lzma in the work directory. The task gets no path for the
        // installed jar; the tests expect it at mInstalled.
        return mFactory.createInstallLauncherTask(mBase + "tmp.jar.lzma", mNext, mFail);
    }

    void makeJarArchive(const std::string& jarBytes)
    {
        mDir.write("work/new.jar", jarBytes);
        ASSERT_TRUE(FixtureTools::xzLzma(mDir.file("work/new.jar"), mBase + "tmp.jar.lzma").ok());
        File(mDir.file("work/new.jar")).remove();
    }

    const std::string mBase;
    const std::string mInstalled;
};

TEST_F(InstallLauncherTaskTest, PutsTheNewJarInPlace)
{
    const struct {
        const char* name;
        std::function<void()> install;
    } cases[] = {
        {"nothing installed", [] {}},
        {"an older jar", [this] { mDir.write("work/launcher.jar", "old jar"); }},
        {"a directory in its place", [this] { mDir.write("work/launcher.jar/inside", "x"); }},
        {"a dangling link in its place",
         [this] { ASSERT_EQ(::symlink("missing.jar", mInstalled.c_str()), 0); }},
    };
    int seed = 3;
    for (const auto& c : cases) {
        mRan.clear();
        mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
        // Clears what the row before installed. This has to come before c.install(), since symlink
        // fails when the name is already taken.
        File(mInstalled).remove();
        c.install();
        // The seed goes from 3 to 6 over the four rows, so that a jar left from an earlier row is
        // not taken for the new one.
        const std::string jarBytes = FixtureTools::sampleData(70000, seed++);
        makeJarArchive(jarBytes);
        runInstall(installTask());

        EXPECT_EQ(TempDir::read(mInstalled), jarBytes) << c.name;
        EXPECT_FALSE(File(mBase + "tmp.jar.lzma").exist()) << c.name;
        EXPECT_FALSE(File(mBase + "tmp.jar").exist()) << c.name;
        EXPECT_EQ(mRan, (std::vector<std::string>{"next", "later"})) << c.name;
    }
    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(hasLine(lines, "Installing java launcher"));
    EXPECT_TRUE(hasLine(lines, "Unpacking launcher"));
    const std::vector<std::string> calls = mWindow.calls();
    // The window collects the calls of all four rows, so just the first four, those of the first
    // row, are compared. Unlike the runtime installation, the text is set before progress reaches
    // 100.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"setIndeterminate:1", "setText:Unpacking launcher", "setSubText:",
                                        "setProgress:100"}));
    EXPECT_FALSE(mWindow.hasCloseAction());
}

TEST_F(InstallLauncherTaskTest, ADamagedDownloadKeepsTheInstalledJar)
{
    mDir.write("work/launcher.jar", "old jar");
    makeJarArchive(FixtureTools::sampleData(70000, 5));
    // Half of a valid archive starts out readable and then runs out, so the error comes up during
    // unpacking. The cut copy goes back under the same name, the one the task is given.
    std::string damaged = TempDir::read(mBase + "tmp.jar.lzma");
    damaged.resize(damaged.size() / 2);
    mDir.write("work/launchertmp.jar.lzma", damaged);
    runInstall(installTask());

    EXPECT_EQ(TempDir::read(mInstalled), "old jar");
    EXPECT_FALSE(File(mBase + "tmp.jar.lzma").exist());
    EXPECT_FALSE(File(mBase + "tmp.jar").exist());
    EXPECT_TRUE(hasLine(logLines(), "Launcher not installed, keeping the installed launcher"));
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
}

// A close here does not undo the installation, unlike for the runtime, where the new version is
// removed: the new jar stays, and the close shows in fail being queued instead of next.
TEST_F(InstallLauncherTaskTest, CloseDuringTheInstallationKeepsTheNewJarAndQueuesTheFailure)
{
    makeJarArchive("new jar");
    // Closes at the second window call, before progress has reached 100, and the jar is still
    // expected to be complete.
    mWindow.setOnCall([this](const std::string& call) {
        if (call == "setText:Unpacking launcher") {
            mWindow.close();
        }
    });
    runInstall(installTask());

    EXPECT_EQ(TempDir::read(mInstalled), "new jar");
    EXPECT_EQ(mRan, (std::vector<std::string>{"fail", "later"}));
    EXPECT_FALSE(mWindow.hasCloseAction());
}

} // namespace
