/*
 * Builds Settings against throwaway directory trees and compares the resulting paths, digests,
 * messages and rewritten arguments with what the command line, environment, Info.plist and
 * platform call for. Fixture tests begin in the root's start directory, call build() and inspect
 * the returned Settings together with mArguments, mDecisions and the calls recorded by mPlatform,
 * which the fixture shares between them. Building makes the application directory current, so a
 * test that needs relative paths to count from the start directory again has to return there
 * first. One test runs PlatformOSX in place of the recording platform.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"
#include "support/RecordingPlatform.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Replaces the matches from left to right. The text to find must not be empty: an empty one
// matches at any position, and the loop would not end.
std::string replaceAll(std::string text, const std::string& find, const std::string& replacement)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not expanded again.
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size())) {
        text.replace(at, find.size(), replacement);
    }
    return text;
}

// A process started in "<root>/start" for an application directory
// "<root>/app" whose data folder is "<root>/data". Paths in expectations may
// use {root}; the root is canonical, as the rewritten "--workDir" values are.
class SettingsTest : public ::testing::Test, protected SettingsFixture {
protected:
    // The process starts beside the application directory, not inside it. A relative path
    // therefore lands in a different place depending on which of the two it is resolved against,
    // and the tests can tell the cases apart.
    SettingsTest()
        : SettingsFixture({Layout::AppBelow, "log.txt", false})
    {
        fs::create_directories(mRoot + "/start");
        ScopedWorkingDirectory::change(mRoot + "/start");
    }

    std::string expand(const std::string& text) const { return replaceAll(text, "{root}", mRoot); }
    bool exists(const std::string& relative) const { return fs::exists(mRoot + "/" + relative); }

    // Constructed before the constructor body, hence before the first change of directory.
    ScopedWorkingDirectory mWorkingDirectory;
    // The variable replaces the built-in manifest address, so the fixture takes charge of it
    // before a test builds settings. ManifestUrlCanBeReplacedFromTheEnvironment puts a second
    // object for the same name on top.
    const ScopedEnvironmentVariable mManifestUrl{"LARKSPIRE_MANIFEST_URL"};
};

} // namespace

// Follows the two directory options from the raw arguments to the final paths. They differ in
// three ways: the first --workDir counts but the last --tmpDir does; a work directory is resolved
// against the start directory, a tmp directory against the application directory; and the work
// directory is rewritten in the argument vector, while the tmp directory stays as typed.
TEST_F(SettingsTest, CommandLineCases)
{
    const std::string invalid = "Cannot start Larkspire in \"{root}/start/plain.txt\": the specified path is not a valid directory.";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // The vector after building: --workDir values made absolute and the version pair appended.
        // An option received last has no value when it is read, although the appended
        // --nativeLauncherVersion follows it afterwards. That is why the rows for a final
        // --workDir or --tmpDir expect no directory of that name.
        std::vector<std::string> expectedArguments;
        // An empty path stands for an unusable start directory; the launcher and tmp directories
        // are then empty too, and the error text is set.
        std::string start;
        std::string launcher;
        // Falls back to the launcher directory when no --tmpDir value is given or the value is "."
        // or "./". Otherwise it is the typed text: "t2" stays "t2", even though the directory is
        // created as app/t2.
        std::string tmp;
        std::string error;
        std::vector<std::string> created;
        // Places where a wrong reading of the arguments would have left a directory, such as
        // app/work if the relative path work/sub were resolved after the change to the application
        // directory.
        std::vector<std::string> notCreated;
    } cases[] = {
        {"program path only", {"prog"}, {"prog", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {"data"}},
        {"relative work directory resolves against the start directory",
         {"prog", "--workDir", "work/sub"},
         {"prog", "--workDir", "{root}/start/work/sub", "--nativeLauncherVersion", "302"},
         "{root}/start/work/sub", "{root}/start/work/sub", "{root}/start/work/sub", "", {"start/work/sub"}, {"app/work"}},
        {"absolute work directory with missing parents", {"prog", "--workDir", "{root}/deep/er/work/"},
         {"prog", "--workDir", "{root}/deep/er/work", "--nativeLauncherVersion", "302"},
         "{root}/deep/er/work", "{root}/deep/er/work", "{root}/deep/er/work", "", {"deep/er/work"}, {}},
        {"work directory naming a regular file", {"prog", "--workDir", "plain.txt"},
         {"prog", "--workDir", "{root}/start/plain.txt", "--nativeLauncherVersion", "302"}, "", "", "", invalid, {}, {}},
        {"work directory option last", {"prog", "--workDir"}, {"prog", "--workDir", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {"start/--nativeLauncherVersion"}},
        {"two work directories: the first counts", {"prog", "--workDir", "one", "--workDir", "two"},
         {"prog", "--workDir", "{root}/start/one", "--workDir", "{root}/start/two", "--nativeLauncherVersion", "302"},
         "{root}/start/one", "{root}/start/one", "{root}/start/one", "", {"start/one", "start/two"}, {}},
        {"work directory followed by the tmp option", {"prog", "--workDir", "--tmpDir", "t"},
         {"prog", "--workDir", "{root}/start/--tmpDir", "t", "--nativeLauncherVersion", "302"},
         "{root}/start/--tmpDir", "{root}/start/--tmpDir", "{root}/start/--tmpDir", "", {"start/--tmpDir"},
         {"start/t", "app/t"}},
        {"two tmp directories: the second counts, relative to the application directory",
         {"prog", "--tmpDir", "t1", "--tmpDir", "t2"},
         {"prog", "--tmpDir", "t1", "--tmpDir", "t2", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "t2", "", {"app/t2"}, {"app/t1", "start/t1", "start/t2"}},
        {"tmp directory \".\"", {"prog", "--tmpDir", "."}, {"prog", "--tmpDir", ".", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {}},
        {"tmp directory \"./\"", {"prog", "--tmpDir", "./"}, {"prog", "--tmpDir", "./", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {}},
        {"tmp option last", {"prog", "--tmpDir"}, {"prog", "--tmpDir", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {"app/--nativeLauncherVersion"}},
        {"options are whole arguments", {"prog", "--workDir=w", "--TMPDIR", "t"},
         {"prog", "--workDir=w", "--TMPDIR", "t", "--nativeLauncherVersion", "302"},
         "{root}/data", "{root}/data", "{root}/data", "", {}, {"start/w", "start/t", "app/t"}},
    };
    for (const auto& c : cases) {
        // The trees are cleared so that a directory made by an earlier case cannot satisfy or
        // spoil the checks of a later one. The start and application directories are then made
        // anew, because the build needs both.
        fs::remove_all(mRoot + "/start");
        fs::remove_all(mRoot + "/deep");
        fs::remove_all(mRoot + "/app");
        fs::create_directories(mRoot + "/app");
        fs::create_directories(mRoot + "/start");
        std::ofstream(mRoot + "/start/plain.txt", std::ios::trunc) << "x";
        // The previous build left the process in the application directory, and that directory has
        // just been deleted. The path is absolute, so the change works from there.
        ScopedWorkingDirectory::change(mRoot + "/start");

        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            arguments.push_back(expand(argument));
        }
        const Settings& settings = build(arguments);
        std::vector<std::string> expectedArguments;
        for (const std::string& argument : c.expectedArguments) {
            expectedArguments.push_back(expand(argument));
        }
        // mArguments is the vector the settings were built from, so it shows the rewriting done in
        // place.
        EXPECT_EQ(mArguments, expectedArguments) << c.name;
        EXPECT_EQ(settings.mStartDir.getPath(), expand(c.start)) << c.name;
        EXPECT_EQ(settings.mLauncherDir.getPath(), expand(c.launcher)) << c.name;
        EXPECT_EQ(settings.mTmpDir.getPath(), expand(c.tmp)) << c.name;
        EXPECT_EQ(mDecisions.startDirError, expand(c.error)) << c.name;
        // The jar path is joined to the launcher directory even when that is empty, which gives
        // "/launcher.jar" for the row with the regular file.
        EXPECT_EQ(settings.mLauncherJar.getPath(), expand(c.launcher) + "/launcher.jar") << c.name;
        for (const std::string& relative : c.created) {
            EXPECT_TRUE(fs::is_directory(mRoot + "/" + relative)) << c.name << ": " << relative << " not created";
        }
        for (const std::string& relative : c.notCreated) {
            EXPECT_FALSE(exists(relative)) << c.name << ": " << relative << " created";
        }
    }
}

// The option is matched as a complete, case-sensitive argument at any position but the first. A
// lone "--repair" is taken for the program path and does not count, and neither does
// "--repair=yes".
TEST_F(SettingsTest, RepairIsAWholeArgumentAfterTheProgramPath)
{
    const struct {
        std::vector<std::string> arguments;
        bool repair;
    } cases[] = {
        {{"prog"}, false},
        {{"prog", "--repair"}, true},
        {{"prog", "--workDir", "w", "plain", "--repair"}, true},
        {{"--repair"}, false},
        {{"prog", "--repair=yes", "--REPAIR"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        build(arguments);
        EXPECT_EQ(mDecisions.repair, c.repair) << ::testing::PrintToString(c.arguments);
    }
}

TEST_F(SettingsTest, BuiltInValuesAndMessages)
{
    const Settings& settings = build({"prog"});
    EXPECT_EQ(settings.mNativeLauncherVersion, "302");
    EXPECT_EQ(settings.mNativeUpdater.getPath(), "tools/NativeUpdater.exe");
    EXPECT_EQ(settings.mLauncherJarName, "launcher.jar");
    EXPECT_EQ(settings.mManifestUrl, "https://updates.larkspire.net/lk/launcher.json");
    EXPECT_EQ(settings.mMainClass, "net.larkspire.launcher.Main");
    EXPECT_TRUE(settings.mIs64Bit);
    EXPECT_FALSE(settings.mUseJdk);
    // Compares addresses, not contents: the settings point at the caller's vector, so they see
    // later changes to it and the vector must outlive them. The tests of getJavaArguments and
    // getGameArguments build on this by assigning to mArguments.
    EXPECT_EQ(settings.getCommandLineArguments(), &mArguments);

    const struct {
        // A reference into the settings object, so the table must not be used after that object is
        // gone.
        const std::string& member;
        const char* text;
    } messages[] = {
        {settings.mMsgDownloadFailed, "Unable to download Larkspire. Please try again later."},
        {settings.mMsgDownloadNativeLauncherFailed, "Unable to download the Larkspire Native Launcher"},
        {settings.mMsgDownloadGameLauncherFailed, "Unable to update the Larkspire Game Launcher"},
        {settings.mMsgDownloadRuntimeFailed, "Unable to download the Larkspire Runtime Environment"},
        {settings.mMsgUpdateNativeLauncherFailed, "Unable to update the Larkspire Native Launcher"},
        {settings.mMsgUpdateGameLauncherFailed, "Unable to update the Larkspire Game Launcher"},
        {settings.mMsgUpdateRuntimeFailed, "Unable to update the Larkspire Runtime Environment"},
        {settings.mMsgStartRuntimeFailed, "Unable to start the Larkspire Runtime Environment. This is most likely caused "
                                          "by a corruption. Please try to reinstall Larkspire."},
        {settings.mMsgNotWritable,
         "Unable to start Larkspire, if you are running from a dmg, please drag to Applications and try again"},
        {settings.mWindowTitle, "Larkspire Launcher"},
    };
    for (const auto& m : messages) {
        EXPECT_EQ(m.member, m.text);
    }
}

TEST_F(SettingsTest, ManifestUrlCanBeReplacedFromTheEnvironment)
{
    // Has to be in place before build(), since the address is read while the settings are built.
    // It is destroyed before the fixture's own object for the variable, so the two unwind in
    // reverse order.
    const ScopedEnvironmentVariable url("LARKSPIRE_MANIFEST_URL", "https://127.0.0.1:8443/lk/launcher.json");
    EXPECT_EQ(build({"prog"}).mManifestUrl, "https://127.0.0.1:8443/lk/launcher.json");
}

// Pins the order of the steps in a build. The executable is asked for first, then --workDir is
// made absolute, then the application directory is asked for, and the version pair is appended
// last. The recorded vectors prove it: "w" in the first call, {root}/start/w in the second, and no
// version in either.
TEST_F(SettingsTest, PlatformIsAskedInOrderAndTheApplicationDirectoryBecomesCurrent)
{
    const Settings& settings = build({"prog", "--nativeStartupPath", mRoot + "/app", "--workDir", "w"});
    // The size is asserted because the next check indexes the first element; with an expectation
    // the test would go on and read past the end of an empty vector.
    ASSERT_EQ(mPlatform.mExecutableNameArguments.size(), 1u);
    EXPECT_EQ(mPlatform.mExecutableNameArguments[0],
              (std::vector<std::string>{"prog", "--nativeStartupPath", mRoot + "/app", "--workDir", "w"}))
        << "the executable is asked for with the arguments as received";
    ASSERT_EQ(mPlatform.mApplicationDirArguments.size(), 1u);
    EXPECT_EQ(mPlatform.mApplicationDirArguments[0],
              (std::vector<std::string>{"prog", "--nativeStartupPath", mRoot + "/app", "--workDir", mRoot + "/start/w"}))
        << "the directory with the changed arguments, without the appended version";
    EXPECT_EQ(settings.mAppDirectory, mRoot + "/app");
    EXPECT_EQ(mPlatform.mRunDirs, std::vector<std::string>{mRoot + "/app"});
    EXPECT_EQ(ScopedWorkingDirectory::current(), mRoot + "/app");
    EXPECT_EQ(settings.mExecutable.getPath(), mRoot + "/app/MacOS/launcher");

    // The second build ends its arguments with --nativeStartupPath. If the version pair were
    // appended before the lookup, "--nativeLauncherVersion" would be taken for the application
    // directory.
    ScopedWorkingDirectory::change(mRoot + "/start");
    EXPECT_EQ(build({"prog", "--nativeStartupPath"}).mAppDirectory, mRoot + "/app")
        << "an option received last has no value";
}

// Builds twice over the same tree, first with nothing installed and then with the three parts in
// place. A file or runtime that is not there gives an empty string and does not stop the build.
TEST_F(SettingsTest, DigestsAndRuntimeVersionOfTheInstallation)
{
    {
        const Settings& settings = build({"prog"});
        EXPECT_EQ(settings.mApplicationHash, "") << "missing executable";
        EXPECT_EQ(settings.mJavaLauncherHash, "") << "missing launcher jar";
        EXPECT_EQ(settings.mJavaVersion, "") << "no runtime";
    }
    mDir.write("app/MacOS/launcher", "abc");
    // An empty jar still exists and gets a digest of 40 hex digits, unlike an absent one, which
    // gives the empty string.
    mDir.write("data/launcher.jar", "");
    fs::create_directories(mRoot + "/app/runtime/jre-x64/1.8.0_51");
    // A decoy: a lookup below the start directory would report "wrong" as the Java version.
    fs::create_directories(mRoot + "/start/runtime/jre-x64/wrong");
    ScopedWorkingDirectory::change(mRoot + "/start");
    const Settings& settings = build({"prog"});
    EXPECT_EQ(settings.mApplicationHash, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(settings.mJavaLauncherHash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(settings.mJavaVersion, "1.8.0_51") << "looked up below the application directory";
}

// Covers a platform for which neither special branch applies. The start directory is then the
// application directory itself, and the launcher and tmp directories are its game folder. Being
// 32-bit, it looks for the runtime under jre-x32 and not under jre-x64.
TEST_F(SettingsTest, OtherPlatformsUseTheApplicationDirectory)
{
    mPlatform.mBranches = RecordingPlatform::Branches::Neither;
    mPlatform.mIs64 = false;
    fs::create_directories(mRoot + "/app/runtime/jre-x32/1.7");
    {
        const Settings& settings = build({"prog"});
        EXPECT_EQ(settings.mStartDir.getPath(), mRoot + "/app");
        EXPECT_EQ(settings.mLauncherDir.getPath(), mRoot + "/app/game");
        EXPECT_EQ(settings.mTmpDir.getPath(), mRoot + "/app/game");
        EXPECT_FALSE(settings.mIs64Bit);
        EXPECT_EQ(settings.mJavaVersion, "1.7");
    }
    ScopedWorkingDirectory::change(mRoot + "/start");
    // On this platform --workDir moves the start directory alone. In CommandLineCases the launcher
    // directory moves along with it.
    const Settings& settings = build({"prog", "--workDir", "w"});
    EXPECT_EQ(settings.mStartDir.getPath(), mRoot + "/start/w");
    EXPECT_EQ(settings.mLauncherDir.getPath(), mRoot + "/app/game");
}

// The check keeps no memory of having reported the error: two calls on the same unusable directory
// return false twice and show two message boxes, both with the text stored in the decisions.
TEST_F(SettingsTest, InvalidStartDirectoryIsShownEachTimeItIsChecked)
{
    mDir.write("start/plain.txt", "x");
    Settings& settings = build({"prog", "--workDir", "plain.txt"});
    EXPECT_FALSE(settings.checkValidStartDirectory(&mPlatform, mDecisions));
    EXPECT_FALSE(settings.checkValidStartDirectory(&mPlatform, mDecisions));
    ASSERT_EQ(mPlatform.mMessageBoxes.size(), 2u);
    EXPECT_EQ(mPlatform.mMessageBoxes[1].mText, mDecisions.startDirError);
    EXPECT_FALSE(mDecisions.startDirError.empty());

    // Built after the failure and checked with the same mDecisions. A usable directory must pass
    // and leave the count of boxes at two.
    Settings& valid = build({"prog", "--workDir", "fine"});
    EXPECT_TRUE(valid.checkValidStartDirectory(&mPlatform, mDecisions));
    EXPECT_EQ(mPlatform.mMessageBoxes.size(), 2u) << "a valid directory shows nothing";
}

// Calls getStartDirPath directly, without a new build, to see its return value and error text
// apart from the rest. A path below a regular file cannot be created, so the result is empty and
// the error names the full path.
TEST_F(SettingsTest, StartDirectoryOfADirectoryThatCannotBeCreated)
{
    mDir.write("start/plain.txt", "x");
    std::string error;
    // A recognisable value: if the function fell back to the default after a bad --workDir, the
    // result would be "unused" and not the empty string.
    const std::string defaultDirectory = "unused";
    Settings& settings = build({"prog"});
    std::string base = defaultDirectory;
    EXPECT_EQ(settings.getStartDirPath(base, error, {"prog", "--workDir", mRoot + "/start/plain.txt/sub"}, &mPlatform),
              "");
    EXPECT_EQ(error, "Cannot start Larkspire in \"" + mRoot +
                         "/start/plain.txt/sub\": the specified path is not a valid directory.");
    // Preset so that a success that cleared or overwrote the text would show.
    error = "kept";
    EXPECT_EQ(settings.getStartDirPath(base, error, {"prog", "--workDir", mRoot + "/start"}, &mPlatform),
              mRoot + "/start")
        << "an existing directory";
    EXPECT_EQ(error, "kept") << "the error text is only written on failure";
}

// The Java arguments run from the first element that begins with two dashes to the end of the
// vector, whatever follows it. Earlier elements are dropped: "-psn" has one dash, and "a--b" has
// its dashes in the middle, while a bare "--" does count. The first element is examined as well,
// in contrast to the --repair option, which is not looked for there.
TEST_F(SettingsTest, JavaArgumentsStartAtTheFirstOption)
{
    Settings& settings = build({"prog", "-psn_0_12345"});
    EXPECT_EQ(settings.getJavaArguments(), (std::vector<std::string>{"--nativeLauncherVersion", "302"}));
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    } cases[] = {
        {"single dash before the first option",
         {"prog", "-psn", "--workDir", "/d", "--nativeLauncherVersion", "302"},
         {"--workDir", "/d", "--nativeLauncherVersion", "302"}},
        {"plain words before and after",
         {"prog", "word", "--tmpDir", "/t", "word2", "-x", "--nativeLauncherVersion", "302"},
         {"--tmpDir", "/t", "word2", "-x", "--nativeLauncherVersion", "302"}},
        {"dashes inside an element do not count", {"prog", "a--b", "--", "x"}, {"--", "x"}},
        {"no option at all", {"prog", "x", "-y"}, {}},
        {"the first element itself", {"--first", "x"}, {"--first", "x"}},
    };
    for (const auto& c : cases) {
        // No new build is needed, because the settings read the fixture's vector through their
        // pointer at the time of the call.
        mArguments = c.arguments;
        EXPECT_EQ(settings.getJavaArguments(), c.expected) << c.name;
        EXPECT_EQ(mArguments, c.arguments) << c.name << ": the vector is not changed";
    }
}

// The bundle's working directory (relative to the bundle directory, here
// <root>, the application directory's parent) is the start directory when
// "--workDir" names none; it is created as a missing "--workDir" is, and one
// that names a file is an unusable start directory. The jar and the logs stay
// in the data folder whatever the bundle says.
TEST_F(SettingsTest, TheBundlesWorkingDirectoryIsTheDefaultStartDirectory)
{
    // Tells the two sources of a start directory apart. One from --workDir takes the launcher
    // directory along, so both become {root}/start/w; one from the bundle leaves the launcher
    // directory in the data folder. A bundle directory that turns out to be a file empties the
    // start directory alone, whereas a bad --workDir empties the launcher and tmp directories too.
    const struct {
        const char* name;
        const char* workingDirectory; // the LKWorkingDirectory string; null for no key
        std::vector<std::string> arguments;
        // The joined path is only lightly tidied: "." gives {root}/. with the dot kept, while
        // "app/Java/" loses its trailing slash.
        std::string start;
        std::string launcher;
        std::string error;
        std::vector<std::string> created;
    } cases[] = {
        {"a missing directory is created", "app/Java/data", {"prog"}, "{root}/app/Java/data", "{root}/data", "",
         {"app/Java/data"}},
        {"an existing directory", "app", {"prog"}, "{root}/app", "{root}/data", "", {}},
        {"the bundle itself", ".", {"prog"}, "{root}/.", "{root}/data", "", {}},
        {"a trailing slash", "app/Java/", {"prog"}, "{root}/app/Java", "{root}/data", "", {"app/Java"}},
        {"--workDir wins", "app/Java/data", {"prog", "--workDir", "w"}, "{root}/start/w", "{root}/start/w", "",
         {"start/w"}},
        {"--workDir without a value does not", "app/Java/data", {"prog", "--workDir"}, "{root}/app/Java/data",
         "{root}/data", "", {"app/Java/data"}},
        {"a regular file", "app/plain.txt", {"prog"}, "", "{root}/data",
         "Cannot start Larkspire in \"{root}/app/plain.txt\": the specified path is not a valid directory.", {}},
        {"below a regular file", "app/plain.txt/sub", {"prog"}, "", "{root}/data",
         "Cannot start Larkspire in \"{root}/app/plain.txt/sub\": the specified path is not a valid directory.", {}},
        {"a refused path keeps the data folder", "../outside", {"prog"}, "{root}/data", "{root}/data", "", {}},
        {"no key", nullptr, {"prog"}, "{root}/data", "{root}/data", "", {}},
    };
    for (const auto& c : cases) {
        // Removes the previous Info.plist along with the directories that earlier rows created
        // below the application directory.
        fs::remove_all(mRoot + "/app");
        fs::remove_all(mRoot + "/start/w");
        fs::create_directories(mRoot + "/app");
        std::ofstream(mRoot + "/app/plain.txt") << "x";
        // Written before build(), which reads it. With a null working directory the file still
        // exists but its dictionary is empty, so that row tests an absent key and not an absent
        // file.
        std::ofstream(mRoot + "/app/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << (c.workingDirectory ? std::string("<key>LKWorkingDirectory</key><string>") + c.workingDirectory +
                                         "</string>"
                                   : std::string())
            << "</dict></plist>\n";
        // The row with "--workDir w" expects {root}/start/w, which holds only if the process is
        // back in the start directory.
        ScopedWorkingDirectory::change(mRoot + "/start");

        const Settings& settings = build(c.arguments);
        EXPECT_EQ(settings.mBundleDirectory, mRoot) << c.name;
        EXPECT_EQ(settings.mStartDir.getPath(), expand(c.start)) << c.name;
        EXPECT_EQ(settings.mLauncherDir.getPath(), expand(c.launcher)) << c.name;
        // Compared with the launcher directory because no row passes --tmpDir, and without that
        // option the two are the same.
        EXPECT_EQ(settings.mTmpDir.getPath(), expand(c.launcher)) << c.name;
        EXPECT_EQ(settings.mLauncherJar.getPath(), expand(c.launcher) + "/launcher.jar") << c.name;
        EXPECT_EQ(mDecisions.startDirError, expand(c.error)) << c.name;
        for (const std::string& relative : c.created) {
            EXPECT_TRUE(fs::is_directory(mRoot + "/" + relative)) << c.name << ": " << relative << " not created";
        }
        EXPECT_FALSE(exists("outside")) << c.name;
    }
}

// The bundle's application directory may be named relative to where the
// process started: the bundle directory is made absolute before the
// application directory becomes current.
TEST_F(SettingsTest, ARelativeApplicationDirectoryGivesAnAbsoluteBundleDirectory)
{
    // Created below the start directory, where the relative argument "Game.app/Contents/" points
    // before the build changes directory.
    fs::create_directories(mRoot + "/start/Game.app/Contents");
    std::ofstream(mRoot + "/start/Game.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>LKWorkingDirectory</key><string>Contents/Java</string></dict></plist>\n";
    const Settings& settings = build({"prog", "--nativeStartupPath", "Game.app/Contents/"});
    // The trailing slash must not count as a path component. From Game.app/Contents/ the parent is
    // Game.app; taking off just the slash would leave Contents as the bundle, and the start
    // directory would become Contents/Contents/Java.
    EXPECT_EQ(settings.mBundleDirectory, mRoot + "/start/Game.app");
    EXPECT_EQ(settings.mStartDir.getPath(), mRoot + "/start/Game.app/Contents/Java");
    EXPECT_TRUE(fs::is_directory(mRoot + "/start/Game.app/Contents/Java"));
}

// With LKStripLauncherArguments the game's main gets only the player's own
// arguments: the launcher's four options go, each with its value, wherever
// and however often they occur. Without it, what the Java launcher relies on
// stays exactly as it was.
TEST_F(SettingsTest, TheGameArgumentsLeaveOutTheLauncherOptionsWhenTheBundleSaysSo)
{
    using Strings = std::vector<std::string>;
    // The options removed are --nativePath, --nativeStartupPath, --nativeExecutable and
    // --nativeLauncherVersion; --workDir stays. Removal goes from left to right and takes an
    // option with the element after it. In "--nativeExecutable --workDir --workDir w" the first
    // --workDir is therefore the value that goes, and "--workDir w" remains. An option at the very
    // end goes alone.
    const struct {
        const char* name;
        Strings arguments;
        // Used in the pass with stripping on. The start of the game arguments is found before
        // options are removed: in "-psn_0_1 --nativePath /p z" the list starts at --nativePath and
        // "z" survives. Stripping first would leave no element with two dashes, and "z" would be
        // lost.
        Strings stripped;
    } cases[] = {
        {"only what the launcher adds", {"prog", "--nativeLauncherVersion", "302"}, {}},
        {"after a relaunch",
         {"launcher", "--nativePath", "/p", "--nativeStartupPath", "/a/Contents", "--nativeExecutable", "/a/launcher",
          "--hello", "x y", "--nativeLauncherVersion", "302"},
         {"--hello", "x y"}},
        {"every occurrence",
         {"prog", "--nativePath", "/p", "a", "--nativePath", "/q", "b", "--nativeLauncherVersion", "302"}, {"a", "b"}},
        {"an option's value is never taken for an option", {"prog", "--nativeExecutable", "--workDir", "--workDir", "w"},
         {"--workDir", "w"}},
        {"an option last, without its value", {"prog", "--player", "--nativeStartupPath"}, {"--player"}},
        {"like-named arguments stay", {"prog", "--nativePath=/p", "--NATIVEPATH", "x", "-nativePath", "y"},
         {"--nativePath=/p", "--NATIVEPATH", "x", "-nativePath", "y"}},
        {"what comes before the first option is dropped as ever", {"prog", "-psn_0_1", "--nativePath", "/p", "z"},
         {"z"}},
    };
    for (const bool strip : {false, true}) {
        // Truncated, because the second pass writes over the file of the first with the other
        // flag.
        std::ofstream(mRoot + "/app/Info.plist", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>LKStripLauncherArguments</key>" << (strip ? "<true/>" : "<false/>") << "</dict></plist>\n";
        Settings& settings = build({"prog"});
        // Asserted so that the rows are not compared in the wrong mode if the flag was not read
        // from the file.
        ASSERT_EQ(settings.mBundleInfo.mStripLauncherArguments, strip);
        for (const auto& c : cases) {
            mArguments = c.arguments;
            // With stripping off, the result must equal getJavaArguments() for the same vector, so
            // the expectation is computed and the stripped column is ignored.
            EXPECT_EQ(settings.getGameArguments(), strip ? c.stripped : settings.getJavaArguments())
                << c.name << (strip ? " (stripped)" : " (kept)");
            EXPECT_EQ(mArguments, c.arguments) << c.name << ": the vector is not changed";
        }
    }
    fs::remove(mRoot + "/app/Info.plist");
    mArguments = {"prog", "--nativePath", "/p", "x"};
    // Arguments are kept when no Info.plist exists, the same as with the flag set to false. The
    // version pair at the end comes from the build.
    EXPECT_EQ(build({"prog", "--nativePath", "/p", "x"}).getGameArguments(),
              (Strings{"--nativePath", "/p", "x", "--nativeLauncherVersion", "302"}))
        << "without an Info.plist";
}

// Replacement is one pass from left to right that goes on behind the inserted text. In "aaa" the
// first "aa" becomes "b" and the single "a" left over does not match, giving "ba"; a replacement
// that contains "<game>" is not replaced again. An empty search text returns the input unchanged.
TEST(SettingsText, ReplaceString)
{
    const struct {
        const char* text;
        const char* find;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"<game><game>", "<game>", "Larkspire", "LarkspireLarkspire"},
        {"a<game>b", "<game>", "x<game>y", "ax<game>yb"},
        {"no placeholder", "<game>", "Larkspire", "no placeholder"},
        {"<GAME>", "<game>", "Larkspire", "<GAME>"},
        {"aaa", "aa", "b", "ba"},
        {"<game>", "<game>", "", ""},
        {"", "<game>", "x", ""},
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Settings::replaceString(c.text, c.find, c.replacement), c.expected)
            << "'" << c.text << "' '" << c.find << "' -> '" << c.replacement << "'";
    }
}

// The placeholder stands twice in the text, so a replacement that stopped after the first match
// would fail here.
TEST_F(SettingsTest, WithoutInfoPlistTheProductIsLarkspire)
{
    const Settings& settings = build({"prog"});
    EXPECT_EQ(settings.getStringFromGame("Please try to reinstall <game>. <game>!"),
              "Please try to reinstall Larkspire. Larkspire!");
}

TEST(SettingsOnOSX, StartLauncherAndTmpDirectoriesAreTheDataFolder)
{
    // Declared before anything moves the process, since building the settings changes the current
    // directory of the whole test program.
    const ScopedWorkingDirectory restore;
    TempDir dir;
    // Made canonical because it is compared with the current directory and with paths the settings
    // produce; a temporary directory reached through a symbolic link would otherwise differ in
    // spelling.
    const std::string root = fs::canonical(dir.path()).string();
    // Set before the platform and the settings are created, because the expected data folder lies
    // below HOME. The test thus stays out of the real home directory.
    const ScopedEnvironmentVariable home("HOME", root);
    fs::create_directories(root + "/Larkspire.app/Contents");
    LogFile log(root + "/log.txt", false, true);
    PlatformOSX platform(log, BundleInfo::kDefaultDataFolder);
    std::vector<std::string> arguments{"launcher", "--nativeStartupPath", root + "/Larkspire.app/Contents"};
    ::testing::internal::CaptureStderr();
    const Settings settings(&platform, arguments);
    ::testing::internal::GetCapturedStderr();

    const std::string data = root + "/Library/Application Support/larkspire";
    EXPECT_EQ(settings.mAppDirectory, root + "/Larkspire.app/Contents");
    EXPECT_EQ(ScopedWorkingDirectory::current(), root + "/Larkspire.app/Contents");
    EXPECT_EQ(settings.mStartDir.getPath(), data);
    EXPECT_EQ(settings.mLauncherDir.getPath(), data);
    EXPECT_EQ(settings.mTmpDir.getPath(), data);
    EXPECT_EQ(settings.mLauncherJar.getPath(), data + "/launcher.jar");
    // On Linux this link names the running program, here the test binary. The executable path
    // therefore comes from the process and not from the first argument, "launcher".
    EXPECT_EQ(settings.mExecutable.getPath(), fs::canonical("/proc/self/exe").string());
    // The digest changes with each differing build of the test program, so just its length of 40
    // hex digits can be checked.
    EXPECT_EQ(settings.mApplicationHash.size(), 40u) << "the running executable is digested";
    EXPECT_TRUE(settings.mIs64Bit);
    // Without --workDir there is no value to rewrite: the three original arguments stay as they
    // were and the version pair is added behind them.
    EXPECT_EQ(arguments, (std::vector<std::string>{"launcher", "--nativeStartupPath", root + "/Larkspire.app/Contents",
                                                   "--nativeLauncherVersion", "302"}));
}
