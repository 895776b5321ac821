/*
 * Exercises the handling of Java runtime directories and of the held window through a
 * RecordingPlatform. The runtime tests create real entries below a temporary application
 * directory, call one lookup or clearing method, then compare what is left on disk and what was
 * logged. Those methods work relative to the current directory, so the Settings have to be built
 * before them; settings() does this on first use, which lets a test lay out its runtimes
 * beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "file/LogFile.h"
#include "settings/Settings.h"
#include "support/LogCursor.h"
#include "support/RecordingPlatform.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"
#include "tasks/QuietWindow.h"
#include "tasks/Window.h"

namespace fs = std::filesystem;

namespace {

// The log's lines after its byte-order mark.
std::vector<std::string> logLines(const std::string& path)
{
    return LogCursor(path).lines();
}

// An installation whose application directory is a temporary one: the
// Settings make it the working directory, so "./runtime/..." lies inside it.
class RuntimeLayoutTest : public ::testing::Test, protected SettingsFixture {
protected:
    // Only prepares the platform. Building the Settings here would be too early for tests that
    // need runtimes on disk when the Settings are made.
    RuntimeLayoutTest()
    {
        mPlatform.mApplicationDir = mDir.path();
        mPlatform.mExecutableName = mDir.file("MacOS/launcher");
    }

    // The first call builds the Settings and so changes the working directory; later calls return
    // the same object. Call it before getLatestJava, which would otherwise look below whatever
    // directory the test run started in.
    Settings& settings() { return mSettings ? *mSettings : build({"launcher"}); }

    void makeDirectory(const std::string& relative) { fs::create_directories(mDir.file(relative)); }
    bool exists(const std::string& relative) const { return fs::exists(mDir.file(relative)); }
    // Comparing the full set also catches unexpected leftovers that single exists() checks would
    // miss. A missing directory makes the iterator throw, which fails the test.
    std::set<std::string> entriesOf(const std::string& relative) const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file(relative))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Constructed before a test body can call settings(), so it remembers the directory from
    // before the change, and destroyed before the SettingsFixture base that owns the temporary
    // directory.
    ScopedWorkingDirectory mWorkingDirectory;
};

} // namespace

TEST(PlatformCommon, JavaDirNamesKindAndWordSize)
{
    // The base is simply put in front of "/runtime/", so "." gives a relative path, whereas an
    // empty base gives "/runtime/jre-x32" at the root of the file system.
    const struct {
        bool jdk;
        bool x64;
        const char* base;
        const char* expected;
    } cases[] = {
        {false, true, ".", "./runtime/jre-x64"},
        {true, false, ".", "./runtime/jdk-x32"},
        {true, true, "/opt/app", "/opt/app/runtime/jdk-x64"},
        {false, false, "", "/runtime/jre-x32"},
    };
    TempDir dir;
    LogFile log(dir.file("log.txt"), false, true);
    RecordingPlatform platform(log);
    for (const auto& c : cases) {
        EXPECT_EQ(platform.getJavaDir(c.jdk, c.x64, c.base).getPath(), c.expected)
            << "jdk " << c.jdk << " x64 " << c.x64 << " base '" << c.base << "'";
    }
}

TEST_F(RuntimeLayoutTest, LatestJavaIsEmptyWithoutRuntimes)
{
    settings();
    EXPECT_EQ(mPlatform.getLatestJava(false, true, ""), "") << "no runtime directory";
    makeDirectory("runtime/jre-x64");
    // A plain file does not count as a runtime, even when its name begins like a version.
    mDir.write("runtime/jre-x64/1.8.0_51.tmp", "a file, not a runtime");
    EXPECT_EQ(mPlatform.getLatestJava(false, true, ""), "") << "only a file in the runtime directory";
}

TEST_F(RuntimeLayoutTest, LatestJavaNamesTheInstalledRuntimeOfItsKind)
{
    makeDirectory("runtime/jre-x64/1.8.0_51/bin");
    makeDirectory("runtime/jdk-x64/11.0.2");
    mDir.write("runtime/jre-x64/notes.txt", "x");
    // mJavaVersion is filled from the directories created above, so they have to exist before this
    // first settings() call.
    EXPECT_EQ(settings().mJavaVersion, "1.8.0_51");
    // The third argument has no influence on the lookup: "ignored" and an empty string both search
    // below the working directory.
    EXPECT_EQ(mPlatform.getLatestJava(false, true, "ignored"), "1.8.0_51");
    EXPECT_EQ(mPlatform.getLatestJava(true, true, ""), "11.0.2");
    EXPECT_EQ(mPlatform.getLatestJava(false, false, ""), "");
}

// What an installation cut short leaves beside the runtimes: staging
// ("<version>_tmp") and an old runtime on its way out ("<version>_old_tmp"),
// either possibly half written or half removed. The lookup never takes one.
TEST_F(RuntimeLayoutTest, LatestJavaNeverTakesALeftover)
{
    settings();
    // No row holds more than one acceptable name, so the unspecified order of directory listings
    // cannot change a result. "tmpdir" is acceptable because the leftover mark is the ending
    // "_tmp", not the letters "tmp" anywhere.
    const struct {
        const char* name;
        std::vector<std::string> directories;
        const char* expected;
    } cases[] = {
        {"staging alone", {"17.0.9_tmp"}, ""},
        {"staging beside the installed runtime", {"17.0.9_tmp", "11.0.2"}, "11.0.2"},
        {"an old runtime being removed", {"11.0.2_old_tmp", "17.0.9"}, "17.0.9"},
        {"nothing but leftovers", {"11.0.2_old_tmp", "17.0.9_tmp"}, ""},
        {"a name merely containing tmp", {"tmpdir"}, "tmpdir"},
    };
    for (const auto& c : cases) {
        // Each row starts from nothing; otherwise "11.0.2" from the second row would still be
        // found in the fourth.
        fs::remove_all(mDir.file("runtime"));
        for (const std::string& directory : c.directories) {
            makeDirectory("runtime/jre-x64/" + directory + "/bin");
        }
        EXPECT_EQ(mPlatform.getLatestJava(false, true, ""), c.expected) << c.name;
    }
}

TEST_F(RuntimeLayoutTest, ClearOldJREsKeepsOnlyTheCurrentVersion)
{
    makeDirectory("runtime/jre-x64/1.8.0_51/bin");
    // A file two levels down makes sure the removal is recursive and not limited to empty
    // directories.
    mDir.write("runtime/jre-x64/1.8.0_40/lib/rt.jar", "old");
    makeDirectory("runtime/jre-x64/1.8.0_45");
    makeDirectory("runtime/jre-x64/JRE8");
    makeDirectory("runtime/jdk-x64/1.8.0_40");
    mPlatform.clearOldJREs("1.8.0_51", settings());

    EXPECT_TRUE(exists("runtime/jre-x64/1.8.0_51/bin"));
    EXPECT_FALSE(exists("runtime/jre-x64/1.8.0_40"));
    EXPECT_FALSE(exists("runtime/jre-x64/1.8.0_45"));
    EXPECT_FALSE(exists("runtime/jre-x64/JRE8"));
    EXPECT_TRUE(exists("runtime/jdk-x64/1.8.0_40")) << "another kind is left alone";
    EXPECT_EQ(entriesOf("runtime/jre-x64"), (std::set<std::string>{"1.8.0_51"})) << "nothing set aside is left";
    std::vector<std::string> lines = logLines(mDir.file("log.txt"));
    // Entries are visited in no particular order, so the lines are sorted before comparing. The
    // kept version gets no line.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1.8.0_40 does not match 1.8.0_51", "1.8.0_45 does not match 1.8.0_51",
                                               "JRE8 does not match 1.8.0_51"}));
}

TEST_F(RuntimeLayoutTest, ClearOldJREsFinishesARemovalCutShort)
{
    // The name an old 11.0.2 takes on its way out is already occupied by a directory with content,
    // and POSIX rename cannot replace a non-empty directory. Both have to be gone afterwards all
    // the same.
    mDir.write("runtime/jre-x64/11.0.2_old_tmp/lib/half", "the rest of a removal cut short");
    mDir.write("runtime/jre-x64/11.0.2/bin/java", "old java");
    makeDirectory("runtime/jre-x64/17.0.9/bin");
    mPlatform.clearOldJREs("17.0.9", settings());
    EXPECT_EQ(entriesOf("runtime/jre-x64"), (std::set<std::string>{"17.0.9"}));
}

TEST_F(RuntimeLayoutTest, ClearOldJREsComparesExactly)
{
    makeDirectory("runtime/jre-x64/jre8");
    makeDirectory("runtime/jre-x64/1.8");
    mPlatform.clearOldJREs("JRE8", settings());
    EXPECT_FALSE(exists("runtime/jre-x64/jre8")) << "letter case counts";
    EXPECT_FALSE(exists("runtime/jre-x64/1.8"));

    makeDirectory("runtime/jre-x64/11");
    // No directory name equals an empty string, so nothing is spared. A caller that does not know
    // the current version must not pass an empty one unless every runtime may go.
    mPlatform.clearOldJREs("", settings());
    EXPECT_FALSE(exists("runtime/jre-x64/11")) << "an empty current version removes every runtime";
    EXPECT_TRUE(exists("runtime/jre-x64"));
    EXPECT_EQ(logLines(mDir.file("log.txt")).back(), "11 does not match ");
}

// Directories are matched by the ending "_tmp", while files go with a bare "tmp" ending: "runtmp"
// has neither dot nor underscore and is still removed.
TEST_F(RuntimeLayoutTest, ClearTmpFilesRemovesOnlyLeftovers)
{
    mDir.write("runtime/jre-x64/1.8_tmp/bin/java", "partial");
    makeDirectory("runtime/jre-x64/tmpdir");
    makeDirectory("runtime/jre-x64/1.8.0_51");
    mDir.write("runtime/jre-x64/download.tmp", "partial");
    mDir.write("runtime/jre-x64/runtmp", "partial");
    mDir.write("runtime/jre-x64/data", "keep");
    mDir.write("runtime/jdk-x64/download.tmp", "other kind");
    mPlatform.clearTmpFiles(settings());

    EXPECT_FALSE(exists("runtime/jre-x64/1.8_tmp"));
    EXPECT_FALSE(exists("runtime/jre-x64/download.tmp"));
    EXPECT_FALSE(exists("runtime/jre-x64/runtmp"));
    EXPECT_TRUE(exists("runtime/jre-x64/tmpdir")) << "does not end in _tmp";
    EXPECT_TRUE(exists("runtime/jre-x64/1.8.0_51"));
    EXPECT_TRUE(exists("runtime/jre-x64/data"));
    EXPECT_TRUE(exists("runtime/jdk-x64/download.tmp")) << "only the JRE directory is cleared";
    EXPECT_TRUE(logLines(mDir.file("log.txt")).empty()) << "nothing is logged";
}

// Both calls must accept that there is nothing to list: no exception, no directory created and no
// log line.
TEST_F(RuntimeLayoutTest, ClearingAMissingRuntimeDirectoryDoesNothing)
{
    mPlatform.clearTmpFiles(settings());
    mPlatform.clearOldJREs("1.8", settings());
    EXPECT_FALSE(exists("runtime"));
    EXPECT_TRUE(logLines(mDir.file("log.txt")).empty());
}

TEST(PlatformCommon, CloseWindowReleasesTheLastReference)
{
    TempDir dir;
    LogFile log(dir.file("log.txt"), false, true);
    RecordingPlatform platform(log);
    // Closing without a window held is allowed and must leave the platform without one.
    platform.closeWindow();
    EXPECT_FALSE(platform.holdsWindow());

    auto window = std::make_shared<QuietWindow>();
    // A weak reference sees the window's end without prolonging its life. The move below leaves
    // the platform as sole owner; a copy would keep the window alive and make the expired() check
    // fail.
    const std::weak_ptr<Window> watch = window;
    platform.holdWindow(std::move(window));
    platform.closeWindow();
    EXPECT_FALSE(platform.holdsWindow());
    EXPECT_TRUE(watch.expired()) << "the window is destroyed with the platform's reference";
}
