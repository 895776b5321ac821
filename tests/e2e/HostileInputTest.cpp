// Command lines and environments a launcher meets in the wild: arguments with
// blanks, quotes, shell syntax, newlines and bytes that are no UTF-8; a HOME
// that is unset, unusable or read-only; a working directory that is gone.
// None may crash the programs; arguments must arrive unchanged.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

class HostileInput : public FlowFixture {
public:
    // For the scene-setting functions of the tables.
    using FlowFixture::home;
    using FlowFixture::installJar;
    using FlowFixture::makeLauncherOutdated;
    using FlowFixture::mDir;

    // The server's CA lies in a directory only its owner may enter: an
    // unprivileged run could not check the server and would start as offline.
    void shareServerCa() const
    {
        fs::permissions(fs::path(mServer->caFile()).parent_path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }

protected:
    std::string javaArgumentsText() const { return TempDir::read(appData() + "/" + JavaFixture::argumentsFile()); }

    // A crash shows as a signal or as a sanitizer's report.
    static void expectNoCrash(const ChildResult& result, const std::string& what)
    {
        EXPECT_FALSE(result.timedOut) << what << "\n" << result.output;
        EXPECT_TRUE(result.started) << what;
        EXPECT_LT(result.exitStatus, 128) << what << "\n" << result.output;
        for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
            EXPECT_FALSE(contains(result.output, report)) << what << "\n" << result.output;
        }
    }

    // As "nobody" when running as root, so that permissions and the passwd
    // home count (root may write anywhere, and its home is the machine's).
    std::vector<std::string> asUnprivileged(const std::vector<std::string>& command) const
    {
        if (geteuid() != 0) {
            return command;
        }
        std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }
};

const std::vector<std::string>& awkwardArguments()
{
    static const std::vector<std::string> arguments = {
        "two words", "\"double\" and 'single' quotes", "line one\nline two", "tab\tand\\backslash",
        "$(touch pwned) `touch pwned`; touch pwned | & > < * ?", "ü and 🎮 and 中文", "", "--workDirNot"};
    return arguments;
}

struct Road {
    const char* name;
    bool jarInstalled; // else the first start hands over to the updater, which relaunches
};

class AwkwardArguments : public HostileInput, public ::testing::WithParamInterface<Road> {};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

TEST_P(AwkwardArguments, ReachTheJavaLauncherByteForByte)
{
    installBundle();
    if (GetParam().jarInstalled) {
        installJar(mRelease.jar);
    }
    serveRelease();
    std::vector<std::string> arguments = {"--tmpDir", mDir.file("scratch dir")};
    arguments.insert(arguments.end(), awkwardArguments().begin(), awkwardArguments().end());

    const ChildResult result = runLauncher(arguments);

    expectNoCrash(result, GetParam().name);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    std::string expected;
    if (!GetParam().jarInstalled) {
        for (const std::string& handOver : {std::string("--nativePath"), bundle(), std::string("--nativeStartupPath"),
                                            contents(), std::string("--nativeExecutable"), launcher()}) {
            expected += handOver + "\n";
        }
    }
    for (const std::string& argument : arguments) {
        expected += argument + "\n";
    }
    for (int i = GetParam().jarInstalled ? 1 : 2; i > 0; --i) {
        expected += "--nativeLauncherVersion\n302\n";
    }
    EXPECT_EQ(javaArgumentsText(), expected) << launcherLog();
    EXPECT_FALSE(fs::exists(mDir.file("pwned")));
    EXPECT_FALSE(fs::exists(contents() + "/pwned"));
    EXPECT_FALSE(fs::exists(appData() + "/pwned"));
}

INSTANTIATE_TEST_SUITE_P(Roads, AwkwardArguments,
                         ::testing::Values(Road{"Launch", true}, Road{"ThroughTheUpdater", false}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Bytes that are no UTF-8 (a stray byte, a cut sequence, a surrogate, an
// overlong NUL) cannot be passed on as they are; the launch must go on with
// every argument in its place and the valid ones unchanged.
TEST_F(HostileInput, ArgumentsThatAreNoUtf8DoNotStopTheLaunch)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    const std::vector<std::string> arguments = {"--tmpDir", mDir.file("scratch"), "a\xff" "b", "cut \xc3",
                                                "\xed\xa0\x80 surrogate", "overlong \xc0\x80 nul", "after"};

    const ChildResult result = runLauncher(arguments);

    expectNoCrash(result, "no UTF-8");
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Each byte that starts no valid sequence stands as U+FFFD.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<std::string> expected = {"--tmpDir", arguments[1], "a" + replacement + "b", "cut " + replacement,
                                               replacement + replacement + replacement + " surrogate",
                                               "overlong " + replacement + replacement + " nul", "after",
                                               "--nativeLauncherVersion", "302"};
    EXPECT_EQ(javaArguments(), expected) << javaArgumentsText();
}

// A FIFO where the bundles' Info.plist should be has no writer: whoever opens
// it to read would wait for ever. Neither the launcher nor the updater (which
// opens each bundle it starts by its plist) may. An outer plist that cannot be
// read trusts no manifest: offline and online the installed game starts and
// nothing is fetched. With the outer plist readable again and the updater's
// own still a FIFO, the update comes and the game starts.
TEST_F(HostileInput, AFifoForInfoPlistHoldsUpNeitherProgram)
{
    installBundle();
    const std::string outer = contents() + "/Info.plist";
    const std::string sound = TempDir::read(outer);
    for (const std::string& plist : {outer, contents() + "/Larkspire Updater.app/Contents/Info.plist"}) {
        fs::remove(plist);
        ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0) << plist;
    }
    const std::string unreadable = "Info.plist at " + outer + " is no readable property-list dictionary";

    installJar(mRelease.jar);
    const ChildResult offline = runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"}, 60);
    ASSERT_FALSE(offline.timedOut) << "offline\n" << offline.output << launcherLog();
    EXPECT_EQ(offline.exitStatus, 0) << offline.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), unreadable)) << launcherLog();

    forgetJavaRun();
    serveRelease();
    const ChildResult untrusted = runLauncher({}, {}, 60);
    ASSERT_FALSE(untrusted.timedOut) << "online\n" << untrusted.output << launcherLog();
    EXPECT_EQ(untrusted.exitStatus, 0) << untrusted.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog();
    EXPECT_TRUE(contains(launcherLog(), "No manifest is trusted: " + unreadable + "\n")) << launcherLog();
    EXPECT_EQ(requests("launcher.json"), 0);

    // Online with no jar: the launcher hands over, the updater installs the
    // jar and starts the bundle again.
    fs::remove(outer);
    std::ofstream(outer, std::ios::binary) << sound;
    fs::remove(installedJar());
    forgetJavaRun();
    const ChildResult online = runLauncher({}, {}, 60);
    ASSERT_FALSE(online.timedOut) << "online\n" << online.output << launcherLog() << updaterLog();
    EXPECT_EQ(online.exitStatus, 0) << online.output;
    EXPECT_TRUE(javaMainRan()) << launcherLog() << updaterLog();
    EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1()) << updaterLog();
    const std::vector<std::string> received = javaArguments();
    EXPECT_TRUE(!received.empty() && received.front() == "--nativePath") << "the relaunch ran the game: "
                                                                         << javaArgumentsText();
}

// A symbolic link at a name the programs write in the data folder, leading
// outside: to a file whose bytes and time stamp must stay, or to nowhere,
// where nothing may be created. The link is never followed: the file is
// refused as an unwritable one would be, or replaced by a rename. A native
// update and a jar update are due, so that every name is written; the next
// starts, offline and online, end in the game.
TEST_F(HostileInput, ALinkInTheDataFolderNeverLeadsAWriteOutside)
{
    const char* const names[] = {"nativelog.txt", "nativeupdaterlog.txt", "tmpLauncher.tmp",
                                 "launchertmp.jar.lzma", "launchertmp.jar", "updater.lock"};
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    for (const char* name : names) {
        for (const bool dangling : {false, true}) {
            const std::string what = std::string(name) + (dangling ? " (dangling)" : "");
            startAfresh();
            installBundle();
            makeLauncherOutdated();
            installJar(TestJar::OlderRecorder);
            serveRelease();
            const std::string victim = mDir.file("outside/" + std::string(name));
            fs::remove_all(mDir.file("outside"));
            fs::create_directories(mDir.file("outside"));
            if (!dangling) {
                mDir.write("outside/" + std::string(name), "victim");
                ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), old, 0), 0);
            }
            fs::create_symlink(victim, appData() + "/" + name);

            const auto victimIsUntouched = [&](const std::string& when) {
                if (dangling) {
                    EXPECT_FALSE(fs::exists(victim)) << what << " " << when << ": created outside";
                    return;
                }
                struct stat info {};
                ASSERT_EQ(::stat(victim.c_str(), &info), 0) << what << " " << when;
                EXPECT_EQ(TempDir::read(victim), "victim") << what << " " << when << ": written outside";
                EXPECT_EQ(info.st_mtim.tv_sec, 1000) << what << " " << when << ": touched outside";
            };
            const ChildResult hostile = runLauncher({});
            EXPECT_FALSE(hostile.timedOut) << what << "\n" << hostile.output;
            EXPECT_TRUE(javaMainRan()) << what << "\n" << hostile.output << launcherLog() << updaterLog();
            victimIsUntouched("after the update");

            expectOfflineAndOnlineStartsRunTheGame(what);
            victimIsUntouched("after the next starts");
            if (HasFailure()) {
                return; // one name is enough to show the fault
            }
        }
    }
}

void chownTree(const std::string& path, uid_t user, gid_t group)
{
    ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            chownTree(entry.path().string(), user, group);
        }
    }
}

struct Surroundings {
    const char* name;
    bool unprivileged;
    bool javaRuns;     // the installed launcher still starts
    const char* shown; // what the user is told (message boxes go to standard error here)
    // Sets the scene; returns what to add to the environment.
    std::function<std::vector<std::string>(HostileInput&)> prepare;
    int manifestRequests = -1; // how often the manifest must be fetched; -1: not checked
};

class HostileSurroundings : public HostileInput, public ::testing::WithParamInterface<Surroundings> {
protected:
    ChildResult run(const std::vector<std::string>& additions, bool unprivileged, bool vanishingDirectory)
    {
        std::vector<std::string> command = {launcher()};
        ChildOptions options;
        options.environment = environment();
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                      "handle_segv=0:detect_leaks=0");
        options.environment.insert(options.environment.end(), additions.begin(), additions.end());
        options.timeoutSeconds = 60;
        if (vanishingDirectory) {
            // The shell only sets the scene: it leaves and removes its directory, then becomes the launcher.
            const std::string gone = mDir.file("gone");
            fs::create_directories(gone);
            command = {"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\"", "sh", gone, launcher()};
        }
        return ChildProcess::run(unprivileged ? asUnprivileged(command) : command, options);
    }
};

void PrintTo(const Surroundings& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(HostileSurroundings, NeitherCrashNorHang)
{
    const Surroundings& c = GetParam();
    if (c.unprivileged && geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
    }
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    const std::vector<std::string> additions = c.prepare(*this);
    if (c.unprivileged && geteuid() == 0) {
        // The bundle is the user's own, as after a drag to Applications.
        chownTree(bundle(), 65534, 65534);
    }

    const ChildResult result = run(additions, c.unprivileged, std::string(c.name) == "WorkingDirectoryGone");

    expectNoCrash(result, c.name);
    // Where the data folder is read-only the recording jar cannot write what it
    // got and says so; it ran all the same.
    const bool javaRan = contains(result.output, "Java main ran") ||
                         contains(result.output, "at net.larkspire.launcher.Main.main");
    EXPECT_EQ(javaRan, c.javaRuns) << result.output;
    if (c.manifestRequests >= 0) {
        EXPECT_EQ(requests("launcher.json"), c.manifestRequests) << result.output;
        // Nothing was downloaded: no updater was started that could not keep it.
        EXPECT_EQ(requests(mRelease.jarFile) + requests(mRelease.nativeFile), 0) << result.output;
    }
    EXPECT_TRUE(contains(result.output, c.shown)) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSurroundings,
    ::testing::Values(
        Surroundings{"HomeUnset", true, false, "Unable to download Larkspire. Please try again later.",
                     [](HostileInput&) { return std::vector<std::string>{"HOME"}; }},
        // No data folder can be made: no updater is started that could keep
        // nothing, and nothing is installed to start.
        Surroundings{"HomeIsAFile", false, false, "Unable to download Larkspire. Please try again later.",
                     [](HostileInput& t) {
                         return std::vector<std::string>{"HOME=" + t.mDir.write("home-file", "not a directory")};
                     },
                     1},
        Surroundings{"HomeReadOnly", true, false, "Unable to download Larkspire. Please try again later.",
                     [](HostileInput& t) {
                         const std::string home = t.mDir.file("read-only-home");
                         fs::create_directories(home);
                         fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
                         return std::vector<std::string>{"HOME=" + home};
                     }},
        // The jar is installed in a data folder the user may read but not change.
        // (it belongs to root, and the run is the unprivileged user's).
        Surroundings{"DataFolderReadOnly", true, true, "",
                     [](HostileInput& t) {
                         t.shareServerCa();
                         return std::vector<std::string>{};
                     },
                     1},
        Surroundings{"DataFolderReadOnlyOffline", true, true, "",
                     [](HostileInput&) {
                         return std::vector<std::string>{"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"};
                     },
                     0},
        // An update is due, but the updater could write neither its downloads
        // nor the jar: the installed version starts instead of an updater that fails.
        Surroundings{"DataFolderReadOnlyJarOutdated", true, true, "",
                     [](HostileInput& t) {
                         t.shareServerCa();
                         t.installJar(JavaFixture::jar(TestJar::OlderRecorder));
                         return std::vector<std::string>{};
                     },
                     1},
        Surroundings{"DataFolderReadOnlyLauncherOutdated", true, true, "",
                     [](HostileInput& t) {
                         t.shareServerCa();
                         t.makeLauncherOutdated();
                         return std::vector<std::string>{};
                     },
                     1},
        Surroundings{"WorkingDirectoryGone", false, true, "", [](HostileInput&) { return std::vector<std::string>{}; }}),
    [](const ::testing::TestParamInfo<Surroundings>& info) { return std::string(info.param.name); });

} // namespace
