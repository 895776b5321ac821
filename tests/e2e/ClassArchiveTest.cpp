// The per-user archive of the game's classes, with the real launcher and VM: a
// start without one writes it, the next takes the game's classes from it, a
// new jar or runtime gets a new one, and whatever is wrong with an archive
// (damaged, cut short, left by a killed start) never reaches the player.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FlowFixture.h"
#include "platform/Facilities.h"
#include "support/BackgroundProcess.h"

namespace fs = std::filesystem;

namespace {

class ClassArchiveFlow : public FlowFixture {
protected:
    std::string archive() const { return appData() + "/classes.jsa"; }
    std::string partial() const { return archive() + ".part"; }
    std::string record() const { return archive() + ".record"; }
    std::string links() const { return home() + "/Library/Caches/larkspire/classpath"; }
    std::string classLog() const { return mDir.file("classes.txt"); }

    // Serves a release of the bundle with `jar` (made once per test).
    void serveGame(TestJar jar)
    {
        if (jar == TestJar::Recorder) {
            serveRelease();
            return;
        }
        const std::string dir = mDir.file("release-" + std::to_string(static_cast<int>(jar)));
        if (!fs::exists(dir)) {
            ASSERT_TRUE(ChildProcess::runTool({std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack", "release",
                                               "--jar", JavaFixture::jar(jar), "--bundle", mRelease.bundle,
                                               "--base-url", BundleFixture::placeholderBase(), "--out", dir},
                                              300));
        }
        serveReleaseFrom(dir);
    }

    // The bundle and `jar` installed, and the release of both served.
    void installGame(TestJar jar)
    {
        startAfresh();
        installBundle();
        installJar(jar);
        serveGame(jar);
    }

    // A start whose VM also logs each class it loads (the documented
    // environment variable every VM reads), to learn where the game's main
    // class came from: "shared objects file (top)" for the archive.
    ChildResult startTellingTheMainClassSource(std::string& source)
    {
        std::error_code ignored;
        fs::remove(classLog(), ignored);
        const ChildResult result =
            runLauncher({}, {"JAVA_TOOL_OPTIONS=-Xlog:class+load=info:file=" + classLog()});
        std::istringstream lines(TempDir::read(classLog()));
        const std::string marker = " net.larkspire.launcher.Main source: ";
        source.clear();
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) {
                source = line.substr(at + marker.size());
            }
        }
        return result;
    }

    // A start the player sees: status 0, the game ran, nothing of the archive shown.
    void expectAQuietStart(const std::string& what)
    {
        forgetJavaRun();
        const ChildResult result = runLauncher({});
        EXPECT_FALSE(result.timedOut) << what;
        EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output;
        EXPECT_TRUE(javaMainRan()) << what << "\n" << launcherLog();
        for (const char* shown : {"cds", "shared archive", "warning", "SIGBUS", "fatal error", "Error"}) {
            EXPECT_FALSE(contains(result.output, shown)) << what << ": " << shown << "\n" << result.output;
        }
    }

    void expectWrittenThenOffered(const std::string& what)
    {
        std::string source;
        const ChildResult writing = startTellingTheMainClassSource(source);
        EXPECT_EQ(writing.exitStatus, 0) << what << "\n" << writing.output;
        EXPECT_EQ(source.compare(0, 5, "file:"), 0) << what << ": " << source;
        EXPECT_TRUE(contains(launcherLog(), "Class archive written by this start: " + partial() + "\n"))
            << what << "\n" << launcherLog();
        EXPECT_TRUE(contains(launcherLog(), "Class archive kept: " + archive())) << what << "\n" << launcherLog();
        EXPECT_TRUE(fs::is_regular_file(archive()) && fs::is_regular_file(record())) << what;
        EXPECT_FALSE(fs::exists(partial())) << what;
        expectOffered(what);
    }

    void expectOffered(const std::string& what)
    {
        std::string source;
        const ChildResult offering = startTellingTheMainClassSource(source);
        EXPECT_EQ(offering.exitStatus, 0) << what << "\n" << offering.output;
        EXPECT_EQ(source, "shared objects file (top)") << what << "\n" << launcherLog();
        EXPECT_TRUE(contains(launcherLog(), "Class archive offered: " + archive() + "\n")) << what << "\n"
                                                                                          << launcherLog();
    }

    std::string runtimeFile(const std::string& name) const
    {
        return contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/" + name;
    }
};

// A game may end by returning from main or by System.exit inside the VM.
class ArchiveByEnding : public ClassArchiveFlow, public ::testing::WithParamInterface<TestJar> {};

TEST_P(ArchiveByEnding, AStartWithoutOneWritesItAndTheNextTakesTheGameFromIt)
{
    installGame(GetParam());

    expectWrittenThenOffered("first starts");

    // The game got the links, and its arguments as ever.
    EXPECT_EQ(TempDir::read(appData() + "/" + JavaFixture::propertiesFile()),
              "user.dir=" + fs::canonical(appData()).string() + "\njava.class.path=" + links() + "/0.jar\n");
    EXPECT_EQ(javaArguments(), std::vector<std::string>({"--nativeLauncherVersion", "302"}));
    EXPECT_EQ(fs::hard_link_count(installedJar()), 2u);
    expectAQuietStart("offered");
    expectOfflineAndOnlineStartsRunTheGame("offered");
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveByEnding, ::testing::Values(TestJar::Recorder, TestJar::ExitingRecorder),
                         [](const ::testing::TestParamInfo<TestJar>& info) {
                             return info.param == TestJar::Recorder ? std::string("ReturnFromMain")
                                                                    : std::string("SystemExit");
                         });

TEST_F(ClassArchiveFlow, AnotherJarOrRuntimeGetsANewArchive)
{
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"an update to another jar", [this] { serveGame(TestJar::OlderRecorder); }},
        {"the same jar rewritten", [this] { installJar(TestJar::ExitingRecorder); }},
        {"another runtime release", [this] { std::ofstream(runtimeFile("release"), std::ios::app) << "BUILD=2\n"; }},
        {"another VM library",
         [this] {
             fs::last_write_time(runtimeFile("lib/jli/libjli.dylib"),
                                 fs::last_write_time(runtimeFile("lib/jli/libjli.dylib")) - std::chrono::hours(1));
         }},
    };
    for (const Change& change : changes) {
        installGame(TestJar::ExitingRecorder);
        expectWrittenThenOffered(std::string("before ") + change.what);
        change.make();
        expectWrittenThenOffered(change.what);
        expectOfflineAndOnlineStartsRunTheGame(change.what);
    }
}

TEST_F(ClassArchiveFlow, ADamagedOrStaleArchiveNeverReachesThePlayer)
{
    struct Damage {
        const char* what;
        std::function<void()> make;
    };
    const auto cutShort = [](const std::string& path) {
        const auto time = fs::last_write_time(path);
        fs::resize_file(path, fs::file_size(path) / 2);
        fs::last_write_time(path, time);
    };
    const std::vector<Damage> damages = {
        {"cut short at its name", [&] { cutShort(archive()); }},
        {"cut short at its name, its first page only",
         [&] {
             const auto time = fs::last_write_time(archive());
             fs::resize_file(archive(), 4096);
             fs::last_write_time(archive(), time);
         }},
        {"cut short at the temporary name, unrecorded",
         [&] {
             fs::rename(archive(), partial());
             fs::remove(record());
             cutShort(partial());
         }},
        {"cut short at both names",
         [&] {
             fs::copy_file(archive(), partial());
             cutShort(partial());
             cutShort(archive());
         }},
        {"overwritten with other bytes of the same size",
         [&] {
             std::fstream file(archive(), std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file << std::string(4096, 'x');
         }},
        {"recorded for another jar",
         [&] {
             // Another build of the jar: another time.
             std::string text = TempDir::read(record());
             const size_t time = text.find(' ', text.find("entry ") + 6) + 1;
             text[time] = text[time] == '1' ? '2' : '1';
             std::ofstream(record(), std::ios::trunc) << text;
         }},
        {"without its record", [&] { fs::remove(record()); }},
        {"its links replaced by another jar",
         [&] {
             fs::remove(links() + "/0.jar");
             fs::copy_file(JavaFixture::jar(TestJar::OlderRecorder), links() + "/0.jar");
         }},
    };
    for (const Damage& damage : damages) {
        installGame(TestJar::ExitingRecorder);
        expectWrittenThenOffered(std::string("before ") + damage.what);
        damage.make();

        expectAQuietStart(damage.what);
        EXPECT_TRUE(contains(launcherLog(), "Class archive written by this start")) << damage.what << "\n"
                                                                                      << launcherLog();
        expectOfflineAndOnlineStartsRunTheGame(damage.what);
        expectOffered(std::string("after ") + damage.what);
    }
}

// A damage the record cannot tell (here: the archive cut short, its record
// made to match): the VM that maps it dies instead of falling back. That
// start is lost, but the next one offers nothing, and a later one writes a
// new archive.
TEST_F(ClassArchiveFlow, AnArchiveThatKillsItsVmIsNeverOfferedAgain)
{
    installGame(TestJar::ExitingRecorder);
    expectWrittenThenOffered("before the damage");
    const auto time = fs::last_write_time(archive());
    const std::string size = std::to_string(fs::file_size(archive()));
    fs::resize_file(archive(), 4096);
    fs::last_write_time(archive(), time);
    std::string text = TempDir::read(record());
    const size_t at = text.rfind("archive " + size + " ");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 8 + size.size(), "archive 4096");
    std::ofstream(record(), std::ios::trunc) << text;

    const ChildResult lost = runLauncher({});
    EXPECT_FALSE(lost.timedOut) << lost.output;

    expectAQuietStart("after the start the archive killed");
    EXPECT_TRUE(contains(launcherLog(), "No class archive: the last start that mapped it did not end as a VM ends\n"))
        << launcherLog();
    expectOfflineAndOnlineStartsRunTheGame("after the start the archive killed");
    expectOffered("after the start the archive killed");
}

// Where the archive cannot be had, the start is as it would be without one.
TEST_F(ClassArchiveFlow, WithoutRoomForTheArchiveTheStartIsAsEver)
{
    struct Obstacle {
        const char* what;
        std::function<void()> make;
        const char* logged;
    };
    const std::vector<Obstacle> obstacles = {
        {"the cache folder is a file",
         [this] {
             fs::create_directories(home() + "/Library/Caches");
             std::ofstream(home() + "/Library/Caches/larkspire") << "not a folder";
         },
         "No class archive: the class path cannot be linked into "},
        {"the temporary name is a folder", [this] { fs::create_directories(partial() + "/inside"); },
         "No class archive: it cannot be written to "},
    };
    for (const Obstacle& obstacle : obstacles) {
        installGame(TestJar::ExitingRecorder);
        obstacle.make();
        expectAQuietStart(obstacle.what);
        EXPECT_TRUE(contains(launcherLog(), obstacle.logged)) << obstacle.what << "\n" << launcherLog();
        EXPECT_TRUE(contains(TempDir::read(appData() + "/" + JavaFixture::propertiesFile()),
                             "java.class.path=" + installedJar() + "\n"))
            << obstacle.what;
        EXPECT_FALSE(fs::exists(archive())) << obstacle.what;
        expectOfflineAndOnlineStartsRunTheGame(obstacle.what);
    }
}

// The archive's own steps, as the launcher and its VM make them: a start
// killed at each leaves the next to run quietly and the one after to use a
// new archive.
TEST_F(ClassArchiveFlow, AStartKilledAtAnyStepOfTheArchiveHarmsNoLaterStart)
{
    const std::string trace = mDir.file("steps.txt");
    const auto killSwitch = [this](const std::string& setting) {
        return std::vector<std::string>{std::string("LD_PRELOAD=") + LARKSPIRE_KILL_SWITCH,
                                        "LARKSPIRE_KILL_PROGRAM=launcher", setting,
                                        "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:verify_asan_link_order=0"};
    };
    installGame(TestJar::ExitingRecorder);
    const ChildResult traced = runLauncher({}, killSwitch("LARKSPIRE_KILL_TRACE=" + trace));
    ASSERT_EQ(traced.exitStatus, 0) << traced.output;
    std::vector<UpdaterStep> steps;
    std::istringstream in(TempDir::read(trace));
    UpdaterStep step;
    std::string outcome;
    while (in >> step.number >> step.call >> outcome && std::getline(in >> std::ws, step.path)) {
        if (step.path.find("classes.jsa") != std::string::npos || step.path.find("/classpath/") != std::string::npos) {
            steps.push_back(step);
        }
    }
    ASSERT_GE(steps.size(), 4u) << TempDir::read(trace) << traced.output << launcherLog();

    // A kill from the moment the trial is in place until the VM runs looks
    // like a VM that could not be created with the archive's options: the
    // next start runs without one. (The VM's own threads change
    // files too, so a step's number may name a neighbouring call in the
    // killed run: what the kill left decides.)
    for (const UpdaterStep& step : steps) {
        const std::string what =
            "killed at step " + std::to_string(step.number) + " (" + step.call + " " + step.path + ")";
        installGame(TestJar::ExitingRecorder);
        const ChildResult killed = runLauncher({}, killSwitch("LARKSPIRE_KILL_AT=" + std::to_string(step.number)));
        EXPECT_EQ(killed.exitStatus, 128 + SIGKILL) << what << "\n" << killed.output;
        const bool trialLeft = fs::exists(archive() + ".trial");
        expectAQuietStart(what);
        const std::string quietLog = launcherLog();
        expectOfflineAndOnlineStartsRunTheGame(what);
        if (trialLeft) {
            EXPECT_TRUE(contains(quietLog, "No class archive: the last start that was to write one ended before its "
                                           "VM ran\n"))
                << what << "\n" << quietLog;
            // The runtime's failure record, left as well, has that start repair
            // the runtime online: a new runtime is tried afresh, so no more
            // is asked of the starts after it than to run quietly.
        } else {
            expectOffered(what);
        }
    }
}

// The VM writes the archive at the temporary name; killed while it does, the
// start leaves a file of any length there.
TEST_F(ClassArchiveFlow, AStartKilledWhileTheVmWritesTheArchiveHarmsNoLaterStart)
{
    installGame(TestJar::ExitingRecorder);
    BackgroundProcess::Options options;
    options.environment = launcherEnvironment();
    options.workingDirectory = mDir.path();
    BackgroundProcess start({launcher()}, options);
    ASSERT_TRUE(start.started()) << start.failure();
    bool killed = false;
    const Facilities::FolderWatch watch = Facilities::watchFolder(
        appData(), std::chrono::steady_clock::now() + std::chrono::seconds(60), [] { return false; },
        [&](const std::string& name, Facilities::FolderChange change) {
            std::error_code error;
            if (change == Facilities::FolderChange::Written && name == "classes.jsa.part" &&
                fs::file_size(partial(), error) > 0 && !error) {
                killed = ::kill(start.pid(), SIGKILL) == 0;
            }
            return killed;
        });
    ASSERT_EQ(watch, Facilities::FolderWatch::Stopped);
    ASSERT_TRUE(start.waitForExit(60000));
    EXPECT_TRUE(killed);

    // The kill may land anywhere from the first bytes to the end of the write.
    expectAQuietStart("killed while the VM wrote");
    expectOfflineAndOnlineStartsRunTheGame("killed while the VM wrote");
    expectOffered("after the kill");
}

} // namespace
