#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "file/File.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"
#include "settings/Settings.h"
#include "support/FixtureTools.h"
#include "support/OpenSslSha1.h"
#include "support/RecordingPlatform.h"
#include "support/RecordingWindow.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A bundle at <tmp>/Larkspire.app with an installed application; the settings
// are those of the updater running from it (its "Contents" is the current directory).
class PlatformOSXUpdaterTest : public ::testing::Test {
protected:
    PlatformOSXUpdaterTest()
        : mContents(mDir.file("Larkspire.app/Contents"))
        , mPlatform(mRun.mLog, BundleInfo::kDefaultDataFolder)
    {
        mDir.write("Larkspire.app/Contents/MacOS/launcher", "old launcher");
        mDir.write("Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "old updater");
        mDir.write("Larkspire.app/Contents/runtime/jre-x64/11.0.2/bin/java", "old java");
        mDir.write("Larkspire.app/Contents/game/state", "old game");
        mDir.write("Larkspire.app/Contents/launcher.jar", "old jar");
        mDir.write("Larkspire.app/Contents/Updater.app/Contents/x", "old");
        mDir.write("Larkspire.app/Contents/keep.txt", "kept");
        mRecording.mApplicationDir = mContents;
        mRecording.mExecutableName = mContents + "/MacOS/launcher";
        mRun.build({"nativeUpdater", "--workDir", mDir.file("work")});
        mPackage = mDir.file("work/tmpLauncher.tmp");
    }

    std::vector<std::string> logLines() const { return mRun.mLogCursor.lines(); }
    // The manifest names the launcher every package here brings.
    void install(const std::string& launcherSha1 = opensslSha1Hex("new launcher"))
    {
        mPlatform.unpackUpdater(File(mPackage), launcherSha1, mDropped, *mSettings, mWindow);
    }

    SettingsFixture mRun;
    TempDir& mDir = mRun.mDir;
    std::string mContents;
    RecordingPlatform& mRecording = mRun.mPlatform;
    PlatformOSX mPlatform;
    RecordingWindow mWindow;
    std::unique_ptr<Settings>& mSettings = mRun.mSettings;
    std::string mPackage;
    // What the release before installed and the package lacks.
    std::vector<BundleIndex::Entry> mDropped;
};

TEST_F(PlatformOSXUpdaterTest, InstallsThePackageOverTheBundle)
{
    ASSERT_EQ(mSettings->mJavaVersion, "11.0.2");
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage,
                                        {{"Contents/MacOS/launcher", "new launcher"},
                                         {"Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "new updater"},
                                         {"Contents/runtime/jre-x64/11.0.2/bin/java", "new java"},
                                         {"Contents/runtime/jre-x64/11.0.2/lib/jspawnhelper", "helper"},
                                         {"Contents/Info.plist", "<plist/>"}},
                                        false)
                    .ok());
    install();

    const auto tree = TreeSnapshot::of(mDir.file("Larkspire.app"));
    const std::map<std::string, std::string> expected = {
        {"Contents/", ""},
        {"Contents/Info.plist", "<plist/>"},
        {"Contents/keep.txt", "kept"},
        {"Contents/MacOS/", ""},
        {"Contents/MacOS/launcher", "new launcher"},
        {"Contents/Larkspire Updater.app/", ""},
        {"Contents/Larkspire Updater.app/Contents/", ""},
        {"Contents/Larkspire Updater.app/Contents/MacOS/", ""},
        {"Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "new updater"},
        {"Contents/runtime/", ""},
        {"Contents/runtime/jre-x64/", ""},
        {"Contents/runtime/jre-x64/11.0.2/", ""},
        {"Contents/runtime/jre-x64/11.0.2/bin/", ""},
        {"Contents/runtime/jre-x64/11.0.2/bin/java", "new java"},
        {"Contents/runtime/jre-x64/11.0.2/lib/", ""},
        {"Contents/runtime/jre-x64/11.0.2/lib/jspawnhelper", "helper"},
    };
    EXPECT_EQ(tree, expected);
    for (const char* program : {"MacOS/launcher", "Larkspire Updater.app/Contents/MacOS/nativeUpdater",
                                "runtime/jre-x64/11.0.2/bin/java", "runtime/jre-x64/11.0.2/lib/jspawnhelper"}) {
        const mode_t mode = modeOf(mContents + "/" + program);
        EXPECT_EQ(mode & 0111, 0111u) << program;
        EXPECT_EQ(mode & 0002, 0u) << program << " is world-writable";
    }
    EXPECT_FALSE(File(mPackage).exist());
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Java bin dir: ./runtime/jre-x64/11.0.2/bin"), lines.end());
    EXPECT_EQ(mWindow.calls(), (std::vector<std::string>{"setProgress:100", "setText:Setting up runtime",
                                                         "setSubText:", "setIndeterminate:1"}));
}

TEST_F(PlatformOSXUpdaterTest, WithoutTheReplacedContentsTheRestRunsUnchanged)
{
    for (const char* name : {"runtime", "game", "launcher.jar", "Updater.app"}) {
        ASSERT_TRUE(File(mContents + "/" + name).remove()) << name;
    }
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage, {{"Contents/MacOS/launcher", "new launcher"}}, false).ok());
    install();

    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "new launcher");
    EXPECT_EQ(TempDir::read(mContents + "/keep.txt"), "kept");
    EXPECT_EQ(TempDir::read(mContents + "/Larkspire Updater.app/Contents/MacOS/nativeUpdater"), "old updater");
    EXPECT_EQ(modeOf(mContents + "/MacOS/launcher") & 0111, 0111u);
    EXPECT_FALSE(File(mPackage).exist());
    // The runtime the settings named is gone; its bin directory is logged all the same.
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Java bin dir: ./runtime/jre-x64/11.0.2/bin"), lines.end());
}

TEST_F(PlatformOSXUpdaterTest, AFailedExtractionLeavesTheBundleAsItWas)
{
    const auto before = TreeSnapshot::of(mDir.file("Larkspire.app"));
    const struct {
        const char* name;
        std::function<void()> makePackage;
    } cases[] = {
        {"not a zip", [this] { mDir.write("work/tmpLauncher.tmp", "<html>proxy</html>"); }},
        {"damaged entry",
         [this] { ASSERT_TRUE(FixtureTools::damagedDeflateZip(mPackage, "Contents/MacOS/launcher", "new").ok()); }},
        {"missing", [] {}},
    };
    for (const auto& c : cases) {
        c.makePackage();
        install();
        EXPECT_EQ(TreeSnapshot::of(mDir.file("Larkspire.app")), before) << c.name;
        EXPECT_FALSE(File(mPackage).exist()) << c.name;
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(lines.back(), "Java bin dir: ./runtime/jre-x64/11.0.2/bin") << c.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Update not unpacked, keeping the installed application"),
                  lines.end())
            << c.name;
    }
}

// The launcher that goes in is the one the manifest names, whatever else the
// package holds: a second entry of its name (the last one wins the unpack), or
// a package whose launcher the manifest does not name, installs nothing.
TEST_F(PlatformOSXUpdaterTest, ALauncherOtherThanTheNamedOneInstallsNothing)
{
    const auto before = TreeSnapshot::of(mDir.file("Larkspire.app"));
    const std::string named = opensslSha1Hex("new launcher");
    const struct {
        const char* name;
        std::vector<ZipFixtureEntry> entries;
        std::string brought;
    } cases[] = {
        {"a second entry of the launcher's name",
         {{"Contents/MacOS/launcher", "new launcher"},
          {"Contents/runtime/jre-x64/11.0.2/bin/java", "new java"},
          {"Contents/MacOS/launcher", "another launcher"}},
         opensslSha1Hex("another launcher")},
        {"another launcher", {{"Contents/MacOS/launcher", "other"}, {"Contents/Info.plist", "<plist/>"}},
         opensslSha1Hex("other")},
        {"no launcher, and the installed one is not named", {{"Contents/Info.plist", "<plist/>"}},
         opensslSha1Hex("old launcher")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(FixtureTools::pythonZip(mPackage, c.entries, false).ok()) << c.name;
        install(named);
        EXPECT_EQ(TreeSnapshot::of(mDir.file("Larkspire.app")), before) << c.name;
        EXPECT_FALSE(File(mPackage).exist()) << c.name;
        const std::vector<std::string> lines = logLines();
        for (const std::string& line :
             {"The new launcher's digest " + c.brought + " is not the one the manifest names, " + named,
              std::string("Put back the installed application"),
              std::string("Keeping the installed launcher, so that the next start updates again")}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": no line " << line;
        }
    }
}

// What a kill between setting the old runtime aside and moving the new one in
// leaves: no runtime in "Contents", the whole old one beside it. The next
// start's lookup, launcher's or updater's, puts it back.
TEST_F(PlatformOSXUpdaterTest, TheLookupPutsBackARuntimeAnInterruptedUpdateSetAside)
{
    const std::string aside = mDir.file("Larkspire.app/.larkspireUpdate_old");
    ASSERT_TRUE(File(aside).mkDirs());
    ASSERT_TRUE(File(mContents + "/runtime").move(aside + "/runtime"));

    EXPECT_EQ(mPlatform.getLatestJava(false, true, ""), "11.0.2");
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/bin/java"), "old java");
    EXPECT_FALSE(File(aside + "/runtime").exist());
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Put back the runtime an interrupted update had set aside"),
              lines.end());

    // With a runtime in place a set-aside one is a leftover, never a runtime:
    // the next update clears it.
    mDir.write("Larkspire.app/.larkspireUpdate_old/runtime/jre-x64/9/bin/java", "older");
    EXPECT_EQ(mPlatform.getLatestJava(false, true, ""), "11.0.2");
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/bin/java"), "old java");
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage,
                                        {{"Contents/MacOS/launcher", "new launcher"},
                                         {"Contents/runtime/jre-x64/11.0.2/bin/java", "new java"}},
                                        false)
                    .ok());
    install();
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/bin/java"), "new java");
    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "new launcher");
    EXPECT_FALSE(File(aside).exist());
}

// Where the package brings a directory in place of a file, or a file in place
// of a directory, the old entry is set aside whole and removed afterwards.
TEST_F(PlatformOSXUpdaterTest, AnEntryOfAnotherKindReplacesTheOldOneWhole)
{
    mDir.write("Larkspire.app/Contents/Resources/icon", "old icon");
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage,
                                        {{"Contents/MacOS/launcher", "new launcher"},
                                         {"Contents/Resources", "now a file"},
                                         {"Contents/keep.txt/inside", "now a directory"}},
                                        false)
                    .ok());
    install();

    EXPECT_EQ(TempDir::read(mContents + "/Resources"), "now a file");
    EXPECT_EQ(TempDir::read(mContents + "/keep.txt/inside"), "now a directory");
    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "new launcher");
    std::vector<std::string> bundleEntries;
    for (const auto& entry : std::filesystem::directory_iterator(mDir.file("Larkspire.app"))) {
        bundleEntries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(bundleEntries, (std::vector<std::string>{"Contents"})) << "nothing staged or set aside is left";
}

// An update that leaves the runtime as it is takes its unchanged files from
// the installed bundle instead of inflating them; an installed file with the
// right size but other bytes is inflated afresh. The programs made executable
// in staging share their inode with the installed ones, which are executable
// programs too: the bundle ends as the package says, and nothing is left over.
TEST_F(PlatformOSXUpdaterTest, TakesUnchangedFilesFromTheInstalledBundle)
{
    const std::string runtime = "Contents/runtime/jre-x64/11.0.2/";
    const std::string modules = FixtureTools::sampleData(60000, 7);
    std::string damaged = modules;
    damaged[1000] ^= 0x20;
    mDir.write("Larkspire.app/" + runtime + "lib/modules", damaged);
    mDir.write("Larkspire.app/" + runtime + "lib/server/libjvm.so", "the jvm");
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage,
                                        {{"Contents/MacOS/launcher", "new launcher"},
                                         {runtime + "bin/java", "old java"},
                                         {runtime + "lib/modules", modules},
                                         {runtime + "lib/server/libjvm.so", "the jvm"}},
                                        false)
                    .ok());
    install();

    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "new launcher");
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/bin/java"), "old java");
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/lib/modules"), modules);
    EXPECT_EQ(TempDir::read(mContents + "/runtime/jre-x64/11.0.2/lib/server/libjvm.so"), "the jvm");
    EXPECT_EQ(modeOf(mContents + "/runtime/jre-x64/11.0.2/bin/java") & 0111, 0111u);
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unchanged files reused: 2, extracted: 2"), lines.end());
    std::vector<std::string> bundleEntries;
    for (const auto& entry : std::filesystem::directory_iterator(mDir.file("Larkspire.app"))) {
        bundleEntries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(bundleEntries, (std::vector<std::string>{"Contents"})) << "nothing staged or set aside is left";
}

// What the release before installed and this one lacks leaves the bundle;
// what it never installed stays, and so does anything reached through a link,
// anything of another kind than the record says, and a directory that still
// holds something.
TEST_F(PlatformOSXUpdaterTest, RemovesWhatTheReleaseBeforeInstalledAndThisOneLacks)
{
    namespace fs = std::filesystem;
    mDir.write("Larkspire.app/Contents/Resources/old.icns", "old icon");
    mDir.write("Larkspire.app/Contents/Resources/mine.txt", "the player's");
    mDir.write("Larkspire.app/Contents/Plugins/gone/lib.so", "old plugin");
    mDir.write("outside/secret", "not the bundle's");
    fs::create_symlink("../../outside", mContents + "/out");
    fs::create_symlink("MacOS", mContents + "/alias");
    fs::create_symlink("Resources/old.icns", mContents + "/icon-link");
    using Kind = BundleIndex::Kind;
    const struct {
        const char* path;
        Kind kind;
    } dropped[] = {
        {"Contents/Resources/old.icns", Kind::File},
        {"Contents/Resources", Kind::Directory},
        {"Contents/Plugins/gone/lib.so", Kind::File},
        {"Contents/Plugins/gone", Kind::Directory},
        {"Contents/icon-link", Kind::Link},
        {"Contents/out/secret", Kind::File},
        {"Contents/alias/launcher", Kind::File},
        {"Contents/keep.txt", Kind::Directory},
        {"Contents/never-there", Kind::File},
        {"Contents/../../outside/secret", Kind::File},
    };
    for (const auto& d : dropped) {
        BundleIndex::Entry entry;
        entry.path = d.path;
        entry.kind = d.kind;
        mDropped.push_back(entry);
    }
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage, {{"Contents/MacOS/launcher", "new launcher"}}, false).ok());
    install();

    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "new launcher");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mContents + "/Resources/old.icns")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(mContents + "/icon-link")));
    EXPECT_FALSE(fs::exists(mContents + "/Plugins/gone"));
    EXPECT_TRUE(fs::is_directory(mContents + "/Plugins")) << "not dropped";
    EXPECT_EQ(TempDir::read(mContents + "/Resources/mine.txt"), "the player's");
    EXPECT_EQ(TempDir::read(mDir.file("outside/secret")), "not the bundle's");
    EXPECT_TRUE(fs::is_symlink(mContents + "/out"));
    EXPECT_TRUE(fs::is_symlink(mContents + "/alias"));
    EXPECT_EQ(TempDir::read(mContents + "/keep.txt"), "kept");
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Removing Contents/Resources/old.icns: the new release does not bring it"),
              lines.end());
    std::vector<std::string> bundleEntries;
    for (const auto& entry : fs::directory_iterator(mDir.file("Larkspire.app"))) {
        bundleEntries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(bundleEntries, (std::vector<std::string>{"Contents"})) << "nothing staged or set aside is left";
}

// A package without a launcher keeps the installed one, whose digest the
// manifest names, although the release before listed it.
TEST_F(PlatformOSXUpdaterTest, TheInstalledLauncherIsNeverDropped)
{
    BundleIndex::Entry launcher;
    launcher.path = "Contents/MacOS/launcher";
    mDropped.push_back(launcher);
    ASSERT_TRUE(FixtureTools::pythonZip(mPackage, {{"Contents/Info.plist", "<plist/>"}}, false).ok());
    install(opensslSha1Hex("old launcher"));

    EXPECT_EQ(TempDir::read(mContents + "/Info.plist"), "<plist/>");
    EXPECT_EQ(TempDir::read(mContents + "/MacOS/launcher"), "old launcher");
}

} // namespace
