// Starts that go through the updater: the launcher hands over, the updater
// downloads, verifies and installs, then starts the launcher again.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/ScopedUmask.h"

namespace fs = std::filesystem;

namespace {

class UpdateFlow : public FlowFixture {
protected:
    // The relaunched launcher gets the updater's arguments: the hand-over's,
    // the original ones, and the version appended by each of the two programs.
    std::vector<std::string> relaunchedJavaArguments(const std::vector<std::string>& original) const
    {
        std::vector<std::string> expected = {"--nativePath", bundle(), "--nativeStartupPath", contents(),
                                             "--nativeExecutable", launcher()};
        expected.insert(expected.end(), original.begin(), original.end());
        for (int i = 0; i < 2; ++i) {
            expected.insert(expected.end(), {"--nativeLauncherVersion", "302"});
        }
        return expected;
    }

    std::string releasedLauncherDigest() const
    {
        return File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1();
    }
};

struct JarCase {
    const char* name;
    bool installed; // else missing
};

void PrintTo(const JarCase& c, std::ostream* out)
{
    *out << c.name;
}

class JarUpdate : public UpdateFlow, public ::testing::WithParamInterface<JarCase> {};

TEST_P(JarUpdate, IsDownloadedVerifiedInstalledAndStartedByTheRelaunchedLauncher)
{
    installBundle();
    if (GetParam().installed) {
        installJar(TestJar::NoMainMethod); // any other jar is an older one
    }
    serveRelease();
    const std::vector<std::string> original = {"--tmpDir", mDir.file("scratch"), "plain"};

    const ChildResult result = runLauncher(original);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    EXPECT_EQ(requests(mRelease.jarFile), 1);
    EXPECT_EQ(requests(mRelease.nativeFile), 0);
    EXPECT_EQ(javaArguments(), relaunchedJavaArguments(original)) << result.output;
    EXPECT_TRUE(contains(updaterLog(), "Game launcher outdated!\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar.lzma"));
    EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar"));
    const std::string log = launcherLog(); // the relaunched launcher's
    EXPECT_TRUE(contains(log, "Java launcher is current: ")) << log;
    EXPECT_TRUE(contains(log, "Java done!\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, JarUpdate, ::testing::Values(JarCase{"Missing", false}, JarCase{"Outdated", true}),
                         [](const ::testing::TestParamInfo<JarCase>& info) { return std::string(info.param.name); });

struct BinaryPlistCase {
    const char* name;
    bool launcherPlist; // the outer bundle's, which the updater's relaunch reads
    bool updaterPlist;  // the updater bundle's, which the hand-over reads
    bool onTerminal;    // the hand-over takes the terminal and waits
};

void PrintTo(const BinaryPlistCase& c, std::ostream* out)
{
    *out << c.name;
}

// Bundles with a binary Info.plist and another program beside their own: the
// hand-over (detached, or on the terminal it was started from) starts the
// updater, and the updater's relaunch the launcher, each by the name its plist
// gives.
class BinaryPlistBundles : public UpdateFlow, public ::testing::WithParamInterface<BinaryPlistCase> {};

TEST_P(BinaryPlistBundles, TheHandOverAndTheRelaunchStartThePlistsPrograms)
{
    installBundle();
    const BinaryPlistCase& c = GetParam();
    const std::string decoyReport = mDir.file("decoys-started");
    const std::string updaterContents = contents() + "/Larkspire Updater.app/Contents";
    for (const std::string& bundleContents : {contents(), updaterContents}) {
        const std::string plist = bundleContents + "/Info.plist";
        if (bundleContents == contents() ? c.launcherPlist : c.updaterPlist) {
            const ToolResult converted = FixtureTools::python("import plistlib, sys\n"
                                                              "with open(sys.argv[1], 'rb') as f:\n"
                                                              "    entries = plistlib.load(f)\n"
                                                              "with open(sys.argv[1], 'wb') as f:\n"
                                                              "    plistlib.dump(entries, f, fmt=plistlib.FMT_BINARY)\n",
                                                              {plist});
            ASSERT_TRUE(converted.ok()) << converted.output;
            ASSERT_EQ(TempDir::read(plist).compare(0, 8, "bplist00"), 0) << plist;
        }
        const std::string decoy = bundleContents + "/MacOS/helper";
        std::ofstream(decoy) << "#!/bin/sh\necho \"$0\" >> '" << decoyReport << "'\n";
        ASSERT_EQ(::chmod(decoy.c_str(), 0755), 0);
    }
    serveRelease();

    const ChildResult result = c.onTerminal ? runLauncherInTerminalForeground({}) : runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n"))
        << launcherLog() << updaterLog();
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    EXPECT_EQ(javaArguments(), relaunchedJavaArguments({})) << result.output << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
    EXPECT_FALSE(fs::exists(decoyReport)) << TempDir::read(decoyReport);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryPlistBundles,
                         ::testing::Values(BinaryPlistCase{"Both", true, true, false},
                                           BinaryPlistCase{"BothOnATerminal", true, true, true},
                                           BinaryPlistCase{"TheLaunchersOnly", true, false, false},
                                           BinaryPlistCase{"TheUpdatersOnly", false, true, false}),
                         [](const ::testing::TestParamInfo<BinaryPlistCase>& info) {
                             return std::string(info.param.name);
                         });

// The updater and the relaunched launcher start in the application directory:
// a relative work directory must reach them as the user's directory, not as a
// directory of that name inside the bundle.
TEST_F(UpdateFlow, RelativeWorkDirStaysTheUsersDirectoryAcrossTheHandOver)
{
    installBundle();
    serveRelease();

    const ChildResult result = runLauncher({"--workDir", "work", "plain"}); // relative to mDir

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const std::string work = fs::canonical(mDir.file("work")).string();
    EXPECT_EQ(File(work + "/launcher.jar").getSHA1(), File(mRelease.jar).getSHA1());
    EXPECT_EQ(javaArguments(work), relaunchedJavaArguments({"--workDir", work, "plain"})) << result.output;
    EXPECT_TRUE(contains(updaterLog(), "Start dir: " + work + "\n")) << updaterLog();
    EXPECT_FALSE(fs::exists(contents() + "/work"));
}

TEST_F(UpdateFlow, OutdatedNativeLauncherIsReplacedFromThePackageAndRelaunched)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    serveRelease();
    const std::vector<std::string> original = {"--tmpDir", mDir.file("scratch")};

    const ChildResult result = runLauncher(original);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The fixture's server answers no byte ranges: the update asks for the
    // changed entries' ranges first, then takes the whole package once.
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 1);
    EXPECT_EQ(File(launcher()).getSHA1(), releasedLauncherDigest());
    EXPECT_TRUE(fs::exists(contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/lib/jli/libjli.dylib"));
    EXPECT_FALSE(fs::exists(mDir.file("scratch/tmpLauncher.tmp")));
    EXPECT_TRUE(contains(updaterLog(), "Native launcher outdated!\n")) << updaterLog();
    EXPECT_EQ(javaArguments(), relaunchedJavaArguments(original)) << result.output;
    EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << launcherLog();
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Paths below `directory` whose mode is not the installed one: directories
// and programs 0755, other files 0644 (links have none of their own).
std::string unexpectedModes(const std::string& directory)
{
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const mode_t mode = modeOf(entry.path().string());
        const bool fine = entry.is_symlink() || (entry.is_directory() ? mode == 0755 : mode == 0644 || mode == 0755);
        if (!fine) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
            text += "  " + entry.path().string() + " " + octal + "\n";
        }
    }
    return text;
}

// The updater's umask gives nothing it installs another mode: under 000 the
// parts would be writable by any local user, under 077 the game's directories
// unreadable to others. Then the next starts run, offline and online.
TEST_F(UpdateFlow, WhatIsInstalledHasItsOwnModesWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const std::string what = "umask " + std::to_string(mask);
        startAfresh();
        installBundle();
        makeLauncherOutdated();
        serveRelease();
        // The runtime comes anew, so that its directories are the update's.
        fs::remove_all(contents() + "/runtime");
        ChildResult result;
        {
            const ScopedUmask umask(mask);
            result = runLauncher({});
        }
        ASSERT_FALSE(result.timedOut) << what << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output << updaterLog();
        EXPECT_EQ(File(launcher()).getSHA1(), releasedLauncherDigest()) << what << "\n" << updaterLog();
        EXPECT_TRUE(javaMainRan()) << what << "\n" << launcherLog();
        EXPECT_EQ(unexpectedModes(mBundle), "") << what;
        EXPECT_EQ(modeOf(launcher()), 0755u) << what;
        EXPECT_EQ(modeOf(updater()), 0755u) << what;
        EXPECT_EQ(modeOf(contents() + "/runtime"), 0755u) << what;
        EXPECT_EQ(modeOf(contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/bin/java"), 0755u) << what;
        EXPECT_EQ(modeOf(installedJar()), 0644u) << what;

        expectOfflineAndOnlineStartsRunTheGame(what);
        EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << what << "\n" << launcherLog();
    }
}

// A runtime whose VM cannot be created (here it lacks libjava) ends the
// process when it is tried: the update that brings a complete runtime must be
// handed over before that.
TEST_F(UpdateFlow, UpdateIsHandedOverAlsoWhenTheInstalledRuntimeCannotStartAVM)
{
    installBundle();
    makeLauncherOutdated();
    const std::string libjava = contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/lib/libjava.so";
    ASSERT_TRUE(fs::remove(libjava));
    installJar(mRelease.jar);
    serveRelease();

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The fixture's server answers no byte ranges: the update asks for the
    // changed entries' ranges first, then takes the whole package once.
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 1);
    EXPECT_TRUE(fs::exists(libjava));
    EXPECT_EQ(javaArguments(), relaunchedJavaArguments({})) << result.output;
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
}

// The VM is created only once a launch is decided: a start that hands over
// creates none (so none of its options, signal handlers or descriptors act on
// the update); only the relaunched launcher does.
TEST_F(UpdateFlow, OnlyTheRelaunchedLauncherCreatesAVM)
{
    installBundle();
    installJar(TestJar::NoMainMethod);
    serveRelease();

    const ChildResult result = runLauncher({}, {"JAVA_TOOL_OPTIONS=-Dlarkspire.marker=1"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(requests(mRelease.jarFile), 1);
    size_t created = 0;
    for (size_t at = result.output.find("Picked up JAVA_TOOL_OPTIONS"); at != std::string::npos;
         at = result.output.find("Picked up JAVA_TOOL_OPTIONS", at + 1)) {
        ++created;
    }
    EXPECT_EQ(created, 1u) << result.output;
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
}

// A manifest whose launcher digest no package ever matches: the relaunched
// launcher must not hand over again (the two would start each other for ever)
// but start what is installed.
TEST_F(UpdateFlow, UpdateThatDoesNotTakeEffectIsNotHandedOverAgain)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    const std::string released = releasedLauncherDigest();
    serveRelease([&released](const std::string& manifest) {
        std::string edited = manifest;
        edited.replace(edited.find(released), released.size(), std::string(40, 'f'));
        return edited;
    });

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The fixture's server answers no byte ranges: the update asks for the
    // changed entries' ranges first, then takes the whole package once.
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 1);
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "Update did not take effect\n")) << log;
    EXPECT_FALSE(contains(log, "We need to update!\n")) << log;
    EXPECT_TRUE(contains(log, "Java done!\n")) << log;
    EXPECT_FALSE(javaArguments().empty());
}

TEST_F(UpdateFlow, CleanRemovesTheInstalledPartsWithoutAnyRequest)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    for (const char* name : {"game/x.txt", "tools/y.txt", "nativelog.txt", "launcherLog.txt", "keep.txt"}) {
        mDir.write("Larkspire.app/Contents/" + std::string(name), "x");
    }
    mDir.write("home/Library/Application Support/larkspire/nativeupdaterlog.txt", "an earlier run\n");

    const ChildResult result = runUpdater({"--nativeStartupPath", contents(), "--nativePath", bundle(), "--clean"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    for (const char* name : {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"}) {
        EXPECT_FALSE(fs::exists(contents() + "/" + name)) << name;
    }
    EXPECT_TRUE(fs::exists(contents() + "/keep.txt"));
    EXPECT_TRUE(fs::exists(launcher()));
    EXPECT_EQ(requests("launcher.json"), 0);
    EXPECT_TRUE(javaArguments().empty()) << "the launcher was started again";
    // The updater's own log, started afresh.
    EXPECT_FALSE(contains(updaterLog(), "an earlier run")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "\nApp Directory dir: " + contents() + "\n")) << updaterLog();
}

} // namespace

namespace {

// "Started by the updater" is the hand-over's own prefix at the start of the
// arguments, not a "--nativeStartupPath" anywhere: a user's own option, or an
// option's value, must not make a start skip the update it needs.
class NotAHandOver : public UpdateFlow, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(NotAHandOver, StillHandsOverWhenSomethingIsOutdated)
{
    installBundle();
    serveRelease();

    std::vector<std::string> arguments = GetParam();
    for (std::string& argument : arguments) {
        argument = argument == "{contents}" ? contents() : argument == "{bundle}" ? bundle()
                 : argument == "{launcher}" ? launcher() : argument;
    }

    const ChildResult result = runLauncher(arguments);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(requests(mRelease.jarFile), 1) << launcherLog();
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAHandOver,
                         ::testing::Values(std::vector<std::string>{"--nativeStartupPath", "{contents}"},
                                           std::vector<std::string>{"--server", "--nativeStartupPath"},
                                           // The hand-over's options, but not in the order it passes them.
                                           std::vector<std::string>{"--nativeStartupPath", "{contents}", "--nativePath",
                                                                    "{bundle}", "--nativeExecutable", "{launcher}"}));

} // namespace

// A FIFO where the launcher jar belongs has no writer: digesting it must not
// hold up the start. The jar counts as missing, is downloaded in its place, and
// the next starts run the game offline and online.
TEST_F(UpdateFlow, AFifoNamedLauncherJarIsReplacedAndTheNextStartsRun)
{
    installBundle();
    serveRelease();
    fs::create_directories(appData());
    ASSERT_EQ(::mkfifo(installedJar().c_str(), 0644), 0);

    const ChildResult first = runLauncher({}, {}, 60);

    ASSERT_FALSE(first.timedOut) << "the start waited on the FIFO\n" << first.output;
    EXPECT_TRUE(fs::is_regular_file(installedJar()));
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();

    for (const bool online : {false, true}) {
        if (!online) {
            mServer.reset();
        } else {
            serveRelease();
        }
        const ChildResult next = runLauncher({}, {}, 60);
        ASSERT_FALSE(next.timedOut) << next.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << (online ? "online" : "offline") << "\n"
                                                              << launcherLog();
    }
}
