// The updater's real GTK window, on an Xvfb display of the test's own, found
// and pressed with xdotool as a user would: it appears while a slow download
// runs, its bar fills, Cancel ends the updater at once with nothing installed
// changed and starts the installed game, and the next starts, offline and
// online, run the game; the online one resumes the download Cancel kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/BackgroundProcess.h"
#include "support/FifoRecord.h"
#include "support/TreeSnapshot.h"
#include "support/XvfbDisplay.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Pixels of the bar's fill (the theme's selection blue) in a binary PPM.
long long fillPixels(const std::string& ppmPath)
{
    std::ifstream in(ppmPath, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) {
        return -1;
    }
    long long count = 0;
    for (long long i = 0; i < static_cast<long long>(width) * height; ++i) {
        unsigned char rgb[3] = {};
        if (!in.read(reinterpret_cast<char*>(rgb), 3)) {
            return -1;
        }
        if (rgb[2] > 180 && rgb[0] < 120 && rgb[1] > 90 && rgb[1] < 180) {
            ++count;
        }
    }
    return count;
}

class ProgressWindow : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        for (const char* tool : {"xdotool", "import"}) {
            if (!XvfbDisplay::hasProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
            }
        }
        mDisplay = std::make_unique<XvfbDisplay>();
        if (!mDisplay->ok()) {
            GTEST_SKIP() << "no X server for the window: " << mDisplay->failure();
        }
    }

    std::vector<std::string> windowEnvironment() const
    {
        std::vector<std::string> result = environment();
        result.push_back("DISPLAY=" + mDisplay->name());
        result.push_back("NO_AT_BRIDGE=1");
        result.push_back(std::string("LSAN_OPTIONS=suppressions=") + LARKSPIRE_SOURCE_DIR + "/tests/support/gtk-leaks.supp");
        return result;
    }

    std::unique_ptr<BackgroundProcess> startUpdater()
    {
        BackgroundProcess::Options options;
        options.environment = windowEnvironment();
        options.workingDirectory = mDir.path();
        options.outputPath = mDir.file("updater-output.txt");
        return std::make_unique<BackgroundProcess>(
            // As the launcher hands over: the launcher it starts again never hands over again.
            std::vector<std::string>{updater(), "--nativePath", bundle(), "--nativeStartupPath", contents(),
                                     "--nativeExecutable", launcher()},
            options);
    }

    ChildResult xdotool(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return ChildProcess::run(command, {{"DISPLAY=" + mDisplay->name()}, "", 10, false});
    }

    // The id of the visible window titled exactly `title`, looked for every
    // 20 ms for at most `timeoutMs`; "" when none came.
    std::string findWindow(const std::string& title, int timeoutMs) const
    {
        const Clock::time_point start = Clock::now();
        while (millisecondsSince(start) < timeoutMs) {
            const ChildResult found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found.exitStatus == 0 && !found.output.empty()) {
                return found.output.substr(0, found.output.find('\n'));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    long long barFill(const std::string& window, const std::string& name) const
    {
        const std::string shot = mDir.file(name + ".ppm");
        const ChildResult taken =
            ChildProcess::run({"import", "-window", window, "-depth", "8", shot}, {{"DISPLAY=" + mDisplay->name()}, "", 10, false});
        return taken.exitStatus == 0 ? fillPixels(shot) : -1;
    }

    // Kept in the build directory, for a person to look at.
    void keepScreenshot(const std::string& name) const
    {
        const std::string directory = std::string(LARKSPIRE_BINARY_DIR) + "/test-artifacts";
        fs::create_directories(directory);
        const std::string path = directory + "/" + name + ".png";
        const ChildResult taken =
            ChildProcess::run({"import", "-window", "root", path}, {{"DISPLAY=" + mDisplay->name()}, "", 10, false});
        EXPECT_EQ(taken.exitStatus, 0) << taken.output;
        std::cout << "screenshot of the progress window: " << path << std::endl;
        RecordProperty("screenshot", path);
    }

    // Presses Cancel with the keyboard, on the focused window, as a user would.
    void pressCancel(const std::string& window) const
    {
        EXPECT_EQ(xdotool({"windowfocus", "--sync", window}).exitStatus, 0);
        EXPECT_EQ(xdotool({"key", "Return"}).exitStatus, 0);
    }

    // The data folder without the updater's own log and lock.
    std::map<std::string, std::string> dataFolder() const
    {
        std::map<std::string, std::string> tree = TreeSnapshot::of(appData());
        tree.erase("nativeupdaterlog.txt");
        tree.erase("updater.lock");
        return tree;
    }

    // After a cancel: the installed parts start offline, and online the update
    // runs again, with the release that `serve` serves (default: the release
    // without its index, so that the package comes whole, in one request).
    void expectNextStartsRunTheGame(const std::string& oldLauncherDigest,
                                    const std::function<void()>& serve = nullptr)
    {
        // The X server is a descendant too: the runs below would wait for it.
        mDisplay.reset();
        mServer.reset();
        const ChildResult offline = runLauncher({});
        ASSERT_FALSE(offline.timedOut) << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << offline.output;
        EXPECT_FALSE(javaArguments().empty()) << "offline start: " << offline.output << launcherLog();
        EXPECT_EQ(File(launcher()).getSHA1(), oldLauncherDigest);
        fs::remove(appData() + "/" + JavaFixture::argumentsFile());

        if (serve) {
            serve();
        } else {
            serveRelease(withoutIndex);
        }
        const ChildResult online = runLauncher({});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_EQ(requests(mRelease.nativeFile), 1);
        EXPECT_NE(File(launcher()).getSHA1(), oldLauncherDigest) << "updated";
        EXPECT_FALSE(javaArguments().empty()) << "online start: " << online.output << updaterLog();
    }

    // About 800 kB/s: the native package takes far longer than the test looks.
    // It offers ranges with a validator, so a cancel keeps what came.
    TestHttpServer::Response slowPackage() const
    {
        TestHttpServer::Response slow =
            TestHttpServer::Response::text(200, TempDir::read(mRelease.releaseDir + "/" + mRelease.nativeFile));
        slow.chunkSize = 16 * 1024;
        slow.delayMs = 20;
        slow.ranges = true;
        slow.headers.emplace_back("ETag", kPackageTag);
        return slow;
    }

    // After a cancel that kept `partial`: the next starts run the game, and the
    // online one, served `slow` at full speed, asks only for the rest.
    void expectNextStartsResumeTheDownload(const std::string& oldLauncherDigest, TestHttpServer::Response slow,
                                           const std::string& partial)
    {
        expectNextStartsRunTheGame(oldLauncherDigest, [this, &slow] {
            serveRelease(withoutIndex);
            slow.delayMs = 0;
            mServer->route("/lk/" + mRelease.nativeFile, slow);
        });
        expectResumed(partial);
    }

    // The next online start asks only for the rest of `partial`, with the validator.
    void expectResumed(const std::string& partial) const
    {
        const TestHttpServer::RecordedRequest resumed = mServer->lastRequest("/lk/" + mRelease.nativeFile);
        EXPECT_EQ(resumed.headers.count("range") ? resumed.headers.at("range") : "",
                  "bytes=" + std::to_string(partial.size()) + "-");
        EXPECT_EQ(resumed.headers.count("if-range") ? resumed.headers.at("if-range") : "", kPackageTag);
        EXPECT_FALSE(fs::exists(appData() + "/tmpLauncher.tmp.validator"));
    }

    // The updater's window once bytes are coming: its bar has moved. "" (with
    // the failure noted) when there is no window.
    std::string windowOnceTheBarMoves() const
    {
        const std::string window = findWindow("Larkspire Updater", 10000);
        EXPECT_FALSE(window.empty()) << TempDir::read(mDir.file("updater-output.txt"));
        if (window.empty()) {
            return window;
        }
        const long long first = barFill(window, "first");
        long long later = first;
        for (int shot = 0; shot < 100 && later <= first; ++shot) {
            later = barFill(window, "later");
        }
        EXPECT_GT(later, first) << "the bar did not move";
        return window;
    }

    static constexpr const char* kPackageTag = "\"package-1\"";
    std::unique_ptr<XvfbDisplay> mDisplay;
};

TEST_F(ProgressWindow, AppearsDuringASlowDownloadFillsAndCancelEndsTheUpdaterWithNothingChanged)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    // Without an index the package comes whole: its download, and its resume, are what this shows.
    serveRelease(withoutIndex);
    TestHttpServer::Response slow = slowPackage();
    mServer->route("/lk/" + mRelease.nativeFile, slow);
    const std::string oldDigest = File(launcher()).getSHA1();
    const auto bundleBefore = TreeSnapshot::of(bundle());
    const auto dataBefore = dataFolder();
    // The game that the relaunch after Cancel starts writes its arguments here.
    const FifoRecord gameRecord(appData() + "/" + JavaFixture::argumentsFile());
    ASSERT_TRUE(gameRecord.ok());

    const Clock::time_point start = Clock::now();
    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    const std::string window = findWindow("Larkspire Updater", 10000);
    const long long appearedMs = millisecondsSince(start);
    ASSERT_FALSE(window.empty()) << TempDir::read(mDir.file("updater-output.txt"));
    EXPECT_LE(appearedMs, 2000) << "the window took " << appearedMs << " ms to appear";

    // The fill grows while the download runs.
    const long long first = barFill(window, "first");
    long long later = first;
    for (int shot = 0; shot < 100 && later <= first; ++shot) {
        later = barFill(window, "later");
    }
    EXPECT_GE(first, 0);
    EXPECT_GT(later, first) << "the bar did not move";
    keepScreenshot("progress-window");
    EXPECT_EQ(requests(mRelease.nativeFile), 1);

    const Clock::time_point cancelled = Clock::now();
    pressCancel(window);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after Cancel";
    const long long endedMs = millisecondsSince(cancelled);
    EXPECT_LE(endedMs, 1000) << "the updater took " << endedMs << " ms to end after Cancel";
    EXPECT_EQ(updater->exitStatus(), 0) << TempDir::read(mDir.file("updater-output.txt"));
    std::cout << "the window appeared " << appearedMs << " ms after the start; the updater ended " << endedMs
              << " ms after Cancel" << std::endl;

    // The installed game starts, as after an update.
    EXPECT_FALSE(gameRecord.read(60).empty()) << "the game was not started after Cancel\n" << updaterLog();
    fs::remove(gameRecord.path());
    EXPECT_TRUE(contains(updaterLog(), "Showing the progress in a window\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Cancelled, nothing was changed\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore) << "the installation was touched";
    // Beside what the launcher and the game write, only the partial download and
    // its validator are new.
    std::map<std::string, std::string> data = dataFolder();
    const std::string partial = data["tmpLauncher.tmp"];
    EXPECT_FALSE(partial.empty()) << "the partial download was not kept";
    EXPECT_EQ(data["tmpLauncher.tmp.validator"], std::string(kPackageTag) + "\n");
    for (const std::string& name : {std::string("tmpLauncher.tmp"), std::string("tmpLauncher.tmp.validator"),
                                    std::string("nativelog.txt"), JavaFixture::propertiesFile(),
                                    std::string("classes.jsa"), std::string("classes.jsa.record")}) {
        data.erase(name);
    }
    std::map<std::string, std::string> before = dataBefore;
    before.erase("nativelog.txt");
    EXPECT_TRUE(data == before) << "the data folder changed";
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << "no other attempt after Cancel";

    expectNextStartsResumeTheDownload(oldDigest, slow, partial);
}

// SIGTERM while the download runs: the player asked to stop. The download is
// cancelled and kept, the updater ends, and the game does not start; the next
// online start resumes the download.
TEST_F(ProgressWindow, ASignalDuringTheDownloadEndsTheUpdaterWithoutTheGame)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    // Without an index the package comes whole: its download, and its resume, are what this shows.
    serveRelease(withoutIndex);
    TestHttpServer::Response slow = slowPackage();
    mServer->route("/lk/" + mRelease.nativeFile, slow);
    const std::string oldDigest = File(launcher()).getSHA1();
    const auto bundleBefore = TreeSnapshot::of(bundle());

    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    // Bytes are coming: the bar moves.
    windowOnceTheBarMoves();
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(::kill(updater->pid(), SIGTERM), 0);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after SIGTERM";
    EXPECT_EQ(updater->exitStatus(), 0) << TempDir::read(mDir.file("updater-output.txt"));
    EXPECT_TRUE(contains(updaterLog(), "Cancelled, nothing was changed\n")) << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "Starting application")) << updaterLog();
    EXPECT_TRUE(javaArguments().empty()) << "the game was started after SIGTERM";
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore) << "the installation was touched";
    const std::string partial = TempDir::read(appData() + "/tmpLauncher.tmp");
    EXPECT_FALSE(partial.empty()) << "the partial download was not kept";
    EXPECT_EQ(TempDir::read(appData() + "/tmpLauncher.tmp.validator"), std::string(kPackageTag) + "\n");

    expectNextStartsResumeTheDownload(oldDigest, slow, partial);
}

// Cancel while the manifest is awaited ends the fetch at once and ends the
// update as a Cancel during a download does: in the installed game, with
// nothing installed changed.
TEST_F(ProgressWindow, CancelWhileTheManifestIsAwaitedEndsTheFetchAndStartsTheGame)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    serveRelease();
    mServer->route("/lk/launcher.json", TestHttpServer::Response::stall());
    const std::string oldDigest = File(launcher()).getSHA1();
    const auto bundleBefore = TreeSnapshot::of(bundle());
    const auto dataBefore = dataFolder();
    const FifoRecord gameRecord(appData() + "/" + JavaFixture::argumentsFile());
    ASSERT_TRUE(gameRecord.ok());

    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    const std::string window = findWindow("Larkspire Updater", 10000);
    ASSERT_FALSE(window.empty()) << TempDir::read(mDir.file("updater-output.txt"));

    const Clock::time_point cancelled = Clock::now();
    pressCancel(window);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after Cancel";
    EXPECT_LE(millisecondsSince(cancelled), 1000);
    EXPECT_EQ(updater->exitStatus(), 0) << TempDir::read(mDir.file("updater-output.txt"));

    EXPECT_FALSE(gameRecord.read(60).empty()) << "the game was not started after Cancel\n" << updaterLog();
    fs::remove(gameRecord.path());
    EXPECT_TRUE(contains(updaterLog(), "Cancelled, nothing was changed\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + bundle() + "\n")) << updaterLog();
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore) << "the installation was touched";
    // Beside what the relaunched launcher and the game write, nothing is new;
    // the launcher notes that the stalled manifest missed its short wait.
    std::map<std::string, std::string> data = dataFolder();
    std::map<std::string, std::string> before = dataBefore;
    for (const std::string& name :
         {std::string("nativelog.txt"), JavaFixture::propertiesFile(), std::string("manifestSlow"),
          std::string("classes.jsa"), std::string("classes.jsa.record")}) {
        data.erase(name);
        before.erase(name);
    }
    std::string changed;
    for (const auto& entry : data) {
        if (before.count(entry.first) == 0 || before.at(entry.first) != entry.second) {
            changed += entry.first + "\n";
        }
    }
    EXPECT_TRUE(data == before) << "the data folder changed:\n" << changed;
    EXPECT_EQ(requests(mRelease.nativeFile), 0);

    expectNextStartsRunTheGame(oldDigest);
}

// A signal while the manifest is awaited still ends the updater at once, as
// the signal does, and the game does not start.
TEST_F(ProgressWindow, ASignalWhileTheManifestIsAwaitedEndsTheUpdaterWithoutTheGame)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    serveRelease();
    mServer->route("/lk/launcher.json", TestHttpServer::Response::stall());
    const std::string oldDigest = File(launcher()).getSHA1();
    const auto bundleBefore = TreeSnapshot::of(bundle());
    const auto dataBefore = dataFolder();

    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    const std::string window = findWindow("Larkspire Updater", 10000);
    ASSERT_FALSE(window.empty()) << TempDir::read(mDir.file("updater-output.txt"));

    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(::kill(updater->pid(), SIGTERM), 0);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after SIGTERM";
    EXPECT_LE(millisecondsSince(signalled), 1000);
    EXPECT_EQ(updater->exitStatus(), 128 + SIGTERM);
    EXPECT_FALSE(contains(updaterLog(), "Starting application")) << updaterLog();
    EXPECT_TRUE(javaArguments().empty()) << "the game was started after SIGTERM";
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore);
    EXPECT_EQ(dataFolder(), dataBefore);
    EXPECT_EQ(requests(mRelease.nativeFile), 0);

    expectNextStartsRunTheGame(oldDigest);
}

// The launcher links no GTK: in a graphical session its message is a dialog
// that the updater program shows, and it names the log. Dismissing it ends
// the launcher; the next start with the network runs the game.
TEST_F(ProgressWindow, TheLaunchersMessageIsADialogShownByTheUpdaterProgram)
{
    installBundle();
    BackgroundProcess::Options options;
    options.environment = windowEnvironment();
    options.environment.push_back("LARKSPIRE_NO_DIALOG");
    options.workingDirectory = mDir.path();
    options.outputPath = mDir.file("launcher-output.txt");
    BackgroundProcess launcherRun({launcher()}, options);
    ASSERT_TRUE(launcherRun.started()) << launcherRun.failure();

    const std::string dialog = findWindow("Larkspire updater", 20000);
    ASSERT_FALSE(dialog.empty()) << TempDir::read(mDir.file("launcher-output.txt"));
    keepScreenshot("launcher-message");
    pressCancel(dialog);
    ASSERT_TRUE(launcherRun.waitForExit(10000)) << "the launcher goes on after the dialog was dismissed";
    EXPECT_EQ(launcherRun.exitStatus(), 0);
    const std::string shown = TempDir::read(mDir.file("launcher-output.txt"));
    EXPECT_TRUE(contains(shown, "Unable to download Larkspire. Please try again later.")) << shown;
    EXPECT_TRUE(contains(shown, "The log is " + appData() + "/nativelog.txt")) << shown;
    EXPECT_TRUE(javaArguments().empty());

    mDisplay.reset();
    serveRelease();
    const ChildResult online = runLauncher({});
    ASSERT_FALSE(online.timedOut) << online.output;
    EXPECT_EQ(online.exitStatus, 0) << online.output;
    EXPECT_FALSE(javaArguments().empty()) << online.output << updaterLog();
}

// A display that cannot be opened leaves the console window, and the update goes on.
using ProgressWindowFallback = FlowFixture;

TEST_F(ProgressWindowFallback, DisplayThatCannotBeOpenedLeavesTheConsoleAndTheUpdateRuns)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    serveRelease();
    const std::string oldDigest = File(launcher()).getSHA1();

    const ChildResult result = runLauncher({}, {"DISPLAY=" + mDir.file("no-such-display") + ":0"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_FALSE(contains(updaterLog(), "Showing the progress in a window")) << updaterLog();
    EXPECT_NE(File(launcher()).getSHA1(), oldDigest);
    EXPECT_FALSE(javaArguments().empty()) << result.output;
}

// With the record of the installed index the launcher alone comes, by its
// byte range: the window shows that fetch as a download, and Cancel ends it
// at once with the bundle as it was; the next starts run the game, offline
// and online.
TEST_F(ProgressWindow, ShowsAnUpdateByRangesAndCancelEndsItWithNothingChanged)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    recordInstalledIndex();
    serveRelease();
    TestHttpServer::Response slow = slowPackage();
    mServer->route("/lk/" + mRelease.nativeFile, slow);
    const std::string oldDigest = File(launcher()).getSHA1();
    const auto bundleBefore = TreeSnapshot::of(bundle());
    const FifoRecord gameRecord(appData() + "/" + JavaFixture::argumentsFile());
    ASSERT_TRUE(gameRecord.ok());

    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    const std::string window = findWindow("Larkspire Updater", 10000);
    ASSERT_FALSE(window.empty()) << TempDir::read(mDir.file("updater-output.txt"));
    const long long first = barFill(window, "ranges-first");
    long long later = first;
    for (int shot = 0; shot < 100 && later <= first; ++shot) {
        later = barFill(window, "ranges-later");
    }
    EXPECT_GT(later, first) << "the bar did not move";

    const Clock::time_point cancelled = Clock::now();
    pressCancel(window);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after Cancel";
    EXPECT_LE(millisecondsSince(cancelled), 1000);
    EXPECT_EQ(updater->exitStatus(), 0) << TempDir::read(mDir.file("updater-output.txt"));
    EXPECT_FALSE(gameRecord.read(60).empty()) << "the game was not started after Cancel\n" << updaterLog();
    fs::remove(gameRecord.path());
    EXPECT_TRUE(contains(updaterLog(), "fetching 1\n")) << updaterLog();
    EXPECT_TRUE(contains(updaterLog(), "Cancelled, nothing was changed\n")) << updaterLog();
    EXPECT_FALSE(contains(updaterLog(), "downloading the whole package")) << updaterLog();
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore) << "the installation was touched";
    EXPECT_EQ(wholeRequests(mRelease.nativeFile), 0) << "no whole package after Cancel";

    // The record went with the update's start, and the next online start installs the package.
    expectNextStartsRunTheGame(oldDigest);
}

// A first install stages the package while it comes and fetches the jar
// beside it: Cancel stops both transfers (the jar's stalls, so only the
// cancel ends it) and the staging, nothing moves in, and the updater ends at
// once. Offline there is still nothing to start; online the install goes in.
TEST_F(ProgressWindow, CancelDuringAFirstInstallStopsBothTransfersAndTheStagingWithNothingChanged)
{
    installBundle();
    fs::remove_all(contents() + "/runtime");
    makeLauncherOutdated();
    fs::create_directories(appData());
    serveRelease();
    mServer->route("/lk/" + mRelease.nativeFile, slowPackage());
    TestHttpServer::Response stalledJar =
        TestHttpServer::Response::text(200, TempDir::read(mRelease.releaseDir + "/" + mRelease.jarFile));
    stalledJar.stallAfter = 10;
    mServer->route("/lk/" + mRelease.jarFile, stalledJar);
    const auto bundleBefore = TreeSnapshot::of(bundle());

    const std::unique_ptr<BackgroundProcess> updater = startUpdater();
    ASSERT_TRUE(updater->started()) << updater->failure();
    const std::string window = windowOnceTheBarMoves();
    ASSERT_FALSE(window.empty());
    // Its own thread sends the jar's request, at a moment of its own: it must
    // come while the package is still on its way, before Cancel.
    EXPECT_TRUE(mServer->waitForRequests("/lk/" + mRelease.jarFile, 1, 10000))
        << "the jar did not come beside the package";
    EXPECT_EQ(requests(mRelease.jarFile), 1);

    const Clock::time_point cancelled = Clock::now();
    pressCancel(window);
    ASSERT_TRUE(updater->waitForExit(5000)) << "the updater goes on after Cancel";
    const long long endedMs = millisecondsSince(cancelled);
    EXPECT_LE(endedMs, 1000) << "the updater took " << endedMs << " ms to end after Cancel";
    const std::string log = updaterLog();
    EXPECT_TRUE(contains(log, "Installing the native package while it downloads")) << log;
    EXPECT_TRUE(contains(log, "Cancelled, nothing was changed\n")) << log;
    EXPECT_FALSE(contains(log, "files of them while it downloaded")) << log;
    EXPECT_EQ(TreeSnapshot::of(bundle()), bundleBefore) << "the installation was touched";
    EXPECT_EQ(leftoversIn(bundle()), "") << "staging was left";
    EXPECT_FALSE(fs::exists(installedJar())) << "a jar went in after Cancel";
    EXPECT_EQ(requests(mRelease.nativeFile), 1) << "no other attempt after Cancel";
    EXPECT_EQ(requests(mRelease.jarFile), 1) << "no other attempt after Cancel";

    mDisplay.reset();
    mServer.reset();
    forgetJavaRun();
    const ChildResult offline = runLauncher({});
    ASSERT_FALSE(offline.timedOut) << offline.output;
    EXPECT_FALSE(javaMainRan()) << "nothing installed can start";
    EXPECT_TRUE(contains(offline.output, "Unable to download")) << offline.output;
    serveRelease();
    const ChildResult online = runLauncher({});
    ASSERT_FALSE(online.timedOut) << online.output;
    EXPECT_EQ(online.exitStatus, 0) << online.output << updaterLog();
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
    expectOfflineAndOnlineStartsRunTheGame("after a cancelled first install");
}

} // namespace
