// One updater at a time. An updater holds an exclusive flock on updater.lock in
// the application data folder for its whole run; a second updater, and a
// launcher the user starts meanwhile, leave the installation alone. Here the
// running updater is mostly played by the test itself: it holds the lock
// through a descriptor of its own, as another process's updater would. After
// each such start the next start, offline and then online, must run the game.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/BackgroundProcess.h"
#include "support/ChildWatch.h"
#include "support/LogCursor.h"
#include "support/TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

const char* const anotherUpdate = "Another update is running";
const char* const updateRunning = "An update is running; it starts the game when it is done\n";
const char* const waiting = "An update is running; waiting up to 60 s for it to end or show progress";
const char* const startingInstalled =
    "The running update has shown no progress for 60 s; starting the installed version";
const char* const cannotStart =
    "The running update has shown no progress for 60 s, and the installed version cannot start";
const char* const stalledMessage =
    "An update of Larkspire is running, but it has shown no progress for a minute. Please try again later.";

// The lock as a running updater holds it; made with plain system calls, not
// with the code under test.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : mDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        mHeld = mDescriptor >= 0 && ::flock(mDescriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return mHeld; }
    void release()
    {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
            mDescriptor = -1;
        }
    }

private:
    int mDescriptor;
    bool mHeld = false;
};

class SingleUpdater : public FlowFixture {
protected:
    std::string lockFile() const { return appData() + "/updater.lock"; }

    std::vector<std::string> handOverArguments() const
    {
        return {"--nativePath", bundle(), "--nativeStartupPath", contents(), "--nativeExecutable", launcher()};
    }

    std::vector<std::string> updaterCommand() const
    {
        std::vector<std::string> command = handOverArguments();
        command.insert(command.begin(), updater());
        return command;
    }

    std::string updaterLogPath() const { return appData() + "/nativeupdaterlog.txt"; }

    // The launcher as the player starts it, while the test plays the running updater.
    std::unique_ptr<BackgroundProcess> startLauncher(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command = {launcher()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        BackgroundProcess::Options options;
        options.environment = launcherEnvironment();
        options.workingDirectory = mDir.path();
        options.outputPath = mDir.file("launcher-output.txt");
        return std::make_unique<BackgroundProcess>(command, options);
    }

    std::string runtimeLibrary() const
    {
        return contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/lib/jli/libjli.dylib";
    }

    // Installed, with the native launcher outdated and the released jar: an
    // update is due, and offline the installed parts still start.
    void installOutdated()
    {
        installBundle();
        makeLauncherOutdated();
        installJar(mRelease.jar);
    }

    // Whether this start reached the Java launcher's main.
    bool reachedJavaMain(const ChildResult& result, const std::string& what)
    {
        EXPECT_FALSE(result.timedOut) << what << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output;
        const bool reached = !javaArguments().empty() && contains(launcherLog(), "Java done!\n");
        fs::remove(appData() + "/" + JavaFixture::argumentsFile());
        return reached;
    }

    // The next start without a server, then with one: the first runs what is
    // installed, the second ends with the released parts running.
    void expectNextStartsRunTheGame(const std::string& what)
    {
        fs::remove(appData() + "/" + JavaFixture::argumentsFile());
        mServer.reset();
        EXPECT_TRUE(reachedJavaMain(runLauncher({}), what + ", next start offline"))
            << launcherLog() << updaterLog();
        EXPECT_TRUE(fs::exists(runtimeLibrary())) << what;

        serveRelease();
        EXPECT_TRUE(reachedJavaMain(runLauncher({}), what + ", next start online")) << launcherLog() << updaterLog();
        EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1()) << what;
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1()) << what;
        EXPECT_TRUE(fs::exists(runtimeLibrary())) << what;
    }
};

struct SecondUpdaterCase {
    const char* name;
    std::vector<std::string> extra; // after the hand-over arguments
};

void PrintTo(const SecondUpdaterCase& c, std::ostream* out)
{
    *out << c.name;
}

class SecondUpdater : public SingleUpdater, public ::testing::WithParamInterface<SecondUpdaterCase> {};

// No clean-up of leftovers, no request, no task, no "--clean", not even a new
// log: the running updater's staging and log are its own.
TEST_P(SecondUpdater, LeavesEverythingAsItFindsItAndEndsWithZero)
{
    installOutdated();
    serveRelease();
    mDir.write("Larkspire.app/Contents/runtime/jre-x64/17_tmp/lib/modules", "the running update's staging");
    mDir.write("Larkspire.app/Contents/runtime/jre-x64/download.tmp", "the running update's download");
    mDir.write("home/Library/Application Support/larkspire/nativeupdaterlog.txt", "the running update's log\n");
    HeldLock running(lockFile());
    ASSERT_TRUE(running.held());
    const auto before = TreeSnapshot::of(mDir.path());
    std::vector<std::string> arguments = handOverArguments();
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());

    const ChildResult result = runUpdater(arguments);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(result.output, anotherUpdate)) << result.output;
    EXPECT_EQ(requests("launcher.json"), 0);
    EXPECT_TRUE(TreeSnapshot::of(mDir.path()) == before) << "the second updater changed something";

    running.release();
    fs::remove_all(contents() + "/runtime/jre-x64/17_tmp");
    fs::remove(contents() + "/runtime/jre-x64/download.tmp");
    expectNextStartsRunTheGame(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondUpdater,
                         ::testing::Values(SecondUpdaterCase{"Update", {}}, SecondUpdaterCase{"Clean", {"--clean"}}),
                         [](const ::testing::TestParamInfo<SecondUpdaterCase>& info) {
                             return std::string(info.param.name);
                         });

enum class Move {
    Ends,   // the updater ends: its lock goes
    Writes, // the updater writes its log
};

struct LaunchDuringUpdateCase {
    const char* name;
    bool outdated; // else everything is current
    bool online;
    Move move;
    bool runtimeSetAside = false; // the updater is between moving the old runtime out and the new one in
};

void PrintTo(const LaunchDuringUpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaunchDuringUpdate : public SingleUpdater, public ::testing::WithParamInterface<LaunchDuringUpdateCase> {};

// The running updater relaunches the game itself: the start the user made
// meanwhile waits for it to end or to show progress, then ends; it neither
// hands over a second time nor runs Java from a runtime that may be half
// replaced, and it does not even fetch the manifest.
TEST_P(LaunchDuringUpdate, EndsWithoutHandingOverOrRunningJavaOnceTheUpdaterMoves)
{
    if (GetParam().outdated) {
        installOutdated();
    } else {
        installBundle();
        installJar(mRelease.jar);
    }
    if (GetParam().online) {
        serveRelease();
    }
    HeldLock running(lockFile());
    ASSERT_TRUE(running.held());
    const std::string setAside = bundle() + "/.larkspireUpdate_old/runtime";
    if (GetParam().runtimeSetAside) {
        fs::create_directories(bundle() + "/.larkspireUpdate_old");
        fs::rename(contents() + "/runtime", setAside);
    }
    const std::string updaterLine = "the running update's next line\n";

    const auto start = std::chrono::steady_clock::now();
    const auto started = startLauncher({"plain"});
    ASSERT_TRUE(started->started()) << started->failure();
    LogCursor log(appData() + "/nativelog.txt");
    ASSERT_TRUE(log.waitForLine(waiting, std::chrono::seconds(30))) << launcherLog();
    if (GetParam().move == Move::Ends) {
        running.release();
    } else {
        std::ofstream(updaterLogPath(), std::ios::app) << updaterLine;
    }
    ASSERT_TRUE(started->waitForExit(30000)) << launcherLog();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(started->exitStatus(), 0);
    EXPECT_LT(seconds, 30) << "the launcher waited out its bound";
    EXPECT_TRUE(contains(log.text(), updateRunning)) << log.text();
    EXPECT_TRUE(contains(TempDir::read(mDir.file("launcher-output.txt")), updateRunning));
    EXPECT_FALSE(contains(log.text(), "We need to update!")) << log.text();
    EXPECT_FALSE(contains(log.text(), "Running java from: ")) << log.text();
    EXPECT_TRUE(javaArguments().empty());
    const std::string updaterLogText = fs::exists(updaterLogPath()) ? TempDir::read(updaterLogPath()) : "";
    EXPECT_EQ(updaterLogText, GetParam().move == Move::Writes ? updaterLine : "") << "an updater was started";
    EXPECT_EQ(requests("launcher.json"), 0);
    // The runtime is the running updater's to put in place, not this start's.
    EXPECT_EQ(fs::exists(setAside), GetParam().runtimeSetAside);

    running.release();
    fs::remove(updaterLogPath());
    expectNextStartsRunTheGame(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchDuringUpdate,
                         ::testing::Values(LaunchDuringUpdateCase{"UpdateDue", true, true, Move::Ends},
                                           LaunchDuringUpdateCase{"EverythingCurrent", false, true, Move::Ends},
                                           LaunchDuringUpdateCase{"Offline", true, false, Move::Ends},
                                           LaunchDuringUpdateCase{"RuntimeSetAside", true, true, Move::Ends, true},
                                           LaunchDuringUpdateCase{"Progress", true, true, Move::Writes},
                                           LaunchDuringUpdateCase{"ProgressOffline", true, false, Move::Writes},
                                           LaunchDuringUpdateCase{"ProgressRuntimeSetAside", true, true,
                                                                  Move::Writes, true}),
                         [](const ::testing::TestParamInfo<LaunchDuringUpdateCase>& info) {
                             return std::string(info.param.name);
                         });

struct StalledUpdateCase {
    const char* name;
    bool realUpdater;     // a real updater, stopped with SIGSTOP; else the test holds the lock
    bool online;
    bool jarInstalled;
    bool runtimeSetAside; // the updater stopped between moving the old runtime out and the new one in
};

void PrintTo(const StalledUpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

class StalledUpdate : public SingleUpdater, public ::testing::WithParamInterface<StalledUpdateCase> {};

// An updater that holds the lock and shows no progress (stopped, hung) must
// not leave the player with nothing: after 60 s the installed version starts,
// and the player is told why; without one that can start, the player is told
// that an update is running. Nothing of the installation is touched, not even
// the runtime that updater set aside. Each case waits the whole minute; they
// run in parallel with everything else.
TEST_P(StalledUpdate, StartsTheInstalledVersionWithinTheBoundAndSaysSo)
{
    const StalledUpdateCase& c = GetParam();
    installBundle();
    makeLauncherOutdated();
    if (c.jarInstalled) {
        installJar(mRelease.jar);
    }
    if (c.online) {
        serveRelease();
    }
    fs::create_directories(appData());
    HeldLock held(lockFile());
    std::unique_ptr<BackgroundProcess> updater;
    if (c.realUpdater) {
        held.release();
        // The manifest never comes, and the updater stops while it waits for it.
        mServer->route("/lk/launcher.json", TestHttpServer::Response::stall());
        BackgroundProcess::Options options;
        options.environment = environment();
        options.workingDirectory = mDir.path();
        updater = std::make_unique<BackgroundProcess>(updaterCommand(), options);
        ASSERT_TRUE(updater->started()) << updater->failure();
        LogCursor updaterLog(updaterLogPath());
        ASSERT_TRUE(updaterLog.waitForLine("LauncherConfiguration from: " + mServer->url("/lk/launcher.json"),
                                           std::chrono::seconds(30)))
            << updaterLog.text();
        ASSERT_EQ(::kill(updater->pid(), SIGSTOP), 0);
    } else {
        ASSERT_TRUE(held.held());
    }
    const std::string setAside = bundle() + "/.larkspireUpdate_old/runtime";
    if (c.runtimeSetAside) {
        fs::create_directories(bundle() + "/.larkspireUpdate_old");
        fs::rename(contents() + "/runtime", setAside);
    }
    const auto before = TreeSnapshot::of(bundle());

    const auto start = std::chrono::steady_clock::now();
    // As runLauncher, but the wait does not take in the stopped updater, which
    // is the test's child too; this launcher starts nothing of its own.
    ChildOptions options;
    options.environment = launcherEnvironment();
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = 120;
    options.waitForDescendants = false;
    const ChildResult result = ChildProcess::run({launcher(), "--start", "stalled"}, options);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_GE(seconds, 59) << launcherLog();
    EXPECT_LT(seconds, 90) << launcherLog();
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, std::string(waiting) + "\n")) << log;
    EXPECT_FALSE(contains(log, updateRunning)) << log;
    EXPECT_FALSE(contains(log, "We need to update!")) << log;
    EXPECT_FALSE(contains(log, "LauncherConfiguration from: ")) << log;
    const bool startable = c.jarInstalled && !c.runtimeSetAside;
    EXPECT_EQ(contains(result.output, startingInstalled), startable) << result.output;
    EXPECT_EQ(contains(log, startingInstalled), startable) << log;
    EXPECT_EQ(contains(log, cannotStart), !startable) << log;
    EXPECT_EQ(contains(result.output, stalledMessage), !startable) << result.output;
    const std::vector<std::string> arguments = javaArguments();
    EXPECT_EQ(arguments.size() >= 2 && arguments[1] == "stalled", startable) << log;
    EXPECT_FALSE(contains(log, "Put back the runtime an interrupted update had set aside")) << log;
    EXPECT_TRUE(TreeSnapshot::of(bundle()) == before) << "the start changed the installation";

    if (updater) {
        ::kill(updater->pid(), SIGKILL);
        ASSERT_TRUE(updater->waitForExit(30000));
    }
    held.release();
    if (c.runtimeSetAside) {
        fs::rename(setAside, contents() + "/runtime");
    }
    if (!c.jarInstalled) {
        serveRelease();
        EXPECT_TRUE(reachedJavaMain(runLauncher({}), "next start online")) << launcherLog() << updaterLog();
        return;
    }
    expectNextStartsRunTheGame(c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledUpdate,
                         ::testing::Values(StalledUpdateCase{"StoppedUpdater", true, true, true, false},
                                           StalledUpdateCase{"Offline", false, false, true, false},
                                           StalledUpdateCase{"NothingToStart", false, true, false, false},
                                           StalledUpdateCase{"RuntimeSetAside", false, true, true, true}),
                         [](const ::testing::TestParamInfo<StalledUpdateCase>& info) {
                             return std::string(info.param.name);
                         });

// A real updater that is getting on (its download moves, its log changes):
// the start made meanwhile ends as before, and the updater's own relaunch runs
// the game with the update in place.
TEST_F(SingleUpdater, AStartBesideAnUpdaterThatGetsOnEndsAndTheUpdaterRelaunchesTheGame)
{
    installOutdated();
    serveRelease();
    // The package in about 40 writes, 100 ms apart.
    const std::string package = TempDir::read(mRelease.releaseDir + "/" + mRelease.nativeFile);
    TestHttpServer::Response slow = TestHttpServer::Response::text(200, package);
    slow.chunkSize = package.size() / 40 + 1;
    slow.delayMs = 100;
    mServer->route("/lk/" + mRelease.nativeFile, slow);
    BackgroundProcess::Options updaterOptions;
    updaterOptions.environment = environment();
    updaterOptions.workingDirectory = mDir.path();
    BackgroundProcess updater(updaterCommand(), updaterOptions);
    ASSERT_TRUE(updater.started()) << updater.failure();
    LogCursor updaterLogCursor(updaterLogPath());
    ASSERT_TRUE(updaterLogCursor.waitForLine("Native launcher outdated!", std::chrono::seconds(30)))
        << updaterLogCursor.text();
    const ChildWatch relaunch;

    ChildOptions options;
    options.environment = launcherEnvironment();
    options.workingDirectory = mDir.path();
    options.timeoutSeconds = 60;
    options.waitForDescendants = false; // the updater is the test's child, and runs on
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = ChildProcess::run({launcher(), "--start", "beside"}, options);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(result.output, updateRunning)) << result.output;
    EXPECT_LT(seconds, 30) << result.output;
    ASSERT_TRUE(updater.waitForExit(120000)) << updaterLog();
    EXPECT_TRUE(relaunch.reapStarted(60)) << "the relaunched launcher still runs";
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    const std::vector<std::string> arguments = javaArguments();
    EXPECT_FALSE(arguments.empty()) << "the updater's relaunch did not run the game\n" << launcherLog();
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "beside"), arguments.end())
        << "the start beside the updater ran the game itself";
    EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1());
    expectNextStartsRunTheGame("beside an updater");
}

// The updater still holds its lock when it starts the launcher again: that
// launcher (it carries the hand-over arguments) must run the game.
TEST_F(SingleUpdater, TheLauncherTheUpdaterStartsRunsWhileTheLockIsHeld)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    HeldLock running(lockFile());
    ASSERT_TRUE(running.held());

    EXPECT_TRUE(reachedJavaMain(runLauncher(handOverArguments()), "relaunched")) << launcherLog();
    EXPECT_FALSE(contains(launcherLog(), updateRunning)) << launcherLog();
}

// What the updater starts does not hold the lock: otherwise the game would keep
// every later update out for as long as it runs. The updater starts a stand-in
// bundle here whose program lists its own open descriptors.
TEST_F(SingleUpdater, WhatTheUpdaterStartsDoesNotInheritTheLock)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    const std::string program = mDir.write("Probe.app/Contents/MacOS/probe",
                                           "#!/bin/sh\n"
                                           "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done >\"$HOME/probe-fds.txt\"\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> arguments = handOverArguments();
    arguments[1] = mDir.file("Probe.app");

    const ChildResult result = runUpdater(arguments);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ASSERT_TRUE(contains(updaterLog(), "Starting application: " + mDir.file("Probe.app") + "\n")) << updaterLog();
    const std::string descriptors = TempDir::read(home() + "/probe-fds.txt");
    ASSERT_TRUE(contains(descriptors, "probe-fds.txt")) << "the stand-in did not run: " << result.output;
    EXPECT_FALSE(contains(descriptors, "updater.lock")) << descriptors;
}

// A lock file that cannot be opened (here a link, which the lock never
// follows; say a read-only data folder elsewhere) must not make the
// installation unrepairable: the update goes ahead unguarded and says so, and
// nothing is created where the link leads.
TEST_F(SingleUpdater, AnUnopenableLockFileDoesNotStopTheUpdate)
{
    installOutdated();
    serveRelease();
    fs::create_directories(appData());
    fs::create_symlink(mDir.file("no-such-folder/updater.lock"), lockFile());

    EXPECT_TRUE(reachedJavaMain(runLauncher({}), "unguarded update")) << launcherLog() << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Updating without the updater lock: Too many levels of symbolic links\n"))
        << updaterLog();
    EXPECT_FALSE(fs::exists(mDir.file("no-such-folder")));
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 1);
    EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1());
}

struct TogetherCase {
    const char* name;
    bool updaters; // else launchers
};

void PrintTo(const TogetherCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartedTogether : public SingleUpdater, public ::testing::WithParamInterface<TogetherCase> {};

// Two starts at once with an update due: however they interleave, one updater
// installs and the other leaves its work alone (bench/double-start repeats this).
TEST_P(StartedTogether, LeaveAnInstallationThatStartsOfflineAndOnline)
{
    installOutdated();
    serveRelease();
    const std::vector<std::string> command = GetParam().updaters ? updaterCommand() : std::vector<std::string>{launcher()};

    const ChildResult result = runTwiceTogether(command);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(fs::exists(runtimeLibrary())) << updaterLog();
    expectNextStartsRunTheGame(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedTogether,
                         ::testing::Values(TogetherCase{"Launchers", false}, TogetherCase{"Updaters", true}),
                         [](const ::testing::TestParamInfo<TogetherCase>& info) { return std::string(info.param.name); });

} // namespace
