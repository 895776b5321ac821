// Starts that end in the launcher itself: the Java launcher runs in-process,
// or the user is told why not.

#include <unistd.h>

#include <filesystem>

#include "FlowFixture.h"
#include "file/File.h"

namespace fs = std::filesystem;

namespace {

// The tail the launcher is expected to add to the arguments it hands to Java's main. The tests
// compare whole argument lists, so a change to either string here fails each case in which main
// runs.
const std::vector<std::string> versionArguments = {"--nativeLauncherVersion", "302"};

// Appends the version pair after the given arguments. The position matters, because vector
// equality also checks order: {"plain"} becomes {"plain", "--nativeLauncherVersion", "302"}.
std::vector<std::string> withVersion(std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), versionArguments.begin(), versionArguments.end());
    return arguments;
}

class LaunchFlow : public FlowFixture {};

TEST_F(LaunchFlow, EverythingCurrentStartsJavaInProcessWithTheArguments)
{
    installBundle();
    // The installed jar is the very one the server offers, so neither it nor the native package is
    // due for a download.
    installJar(mRelease.jar);
    serveRelease();

    // What the system may put before the first option is dropped; the rest is passed on.
    const std::string tmp = mDir.file("scratch");
    const ChildResult result = runLauncher({"-psn_0_42", "--tmpDir", tmp, "plain"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(javaArguments(), withVersion({"--tmpDir", tmp, "plain"})) << result.output;
    EXPECT_EQ(requests("launcher.json"), 1);
    // Adding the two counts lets one check cover both downloads: a single fetch of either file
    // makes the sum nonzero.
    EXPECT_EQ(requests(mRelease.nativeFile) + requests(mRelease.jarFile), 0);
    EXPECT_EQ(updaterLog(), "") << "the updater ran";
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "Native launcher is current\n")) << log;
    EXPECT_TRUE(contains(log, "Running java from: ./runtime/jre-x64/" + mRelease.runtimeVersion + "\n")) << log;
    EXPECT_TRUE(contains(log, "Java done!\n")) << log;
}

// Unpackers drop the permission bits: the launch restores them on the runtime's
// programs, but only on the files directly in bin.
TEST_F(LaunchFlow, LaunchMakesTheRuntimeProgramsExecutable)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    const std::string runtime = contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion;
    // Two programs directly in bin, and the helper in lib that the JDK on Unix runs to spawn child
    // processes.
    const std::vector<std::string> programs = {runtime + "/bin/java", runtime + "/bin/keytool",
                                               runtime + "/lib/jspawnhelper"};
    const fs::perms executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const std::string& program : programs) {
        fs::permissions(program, executable, fs::perm_options::remove);
    }
    // Lies one level below bin, so it must stay as it is. The path is spelled out from the
    // temporary directory and has to lead into the same runtime as the list above.
    const std::string nested = mDir.write("Larkspire.app/Contents/runtime/jre-x64/" + mRelease.runtimeVersion +
                                              "/bin/sub/tool",
                                          "x");
    fs::permissions(nested, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    const ChildResult result = runLauncher({});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
    for (const std::string& program : programs) {
        EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
    }
    // Masks all three execute bits, so gaining any one of them fails. For the programs above, the
    // owner's bit alone is checked.
    EXPECT_EQ(fs::status(nested).permissions() & executable, fs::perms::none);
}

// A process's exit status keeps only the low eight bits, so the -1 of the name is seen as 255.
TEST_F(LaunchFlow, ReadOnlyExecutableEndsWithMinusOneBeforeAnyRequest)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    fs::permissions(launcher(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The launcher may run below as another user, who does not own this directory; opening it to
    // everyone keeps its permission bits from becoming a second obstacle.
    fs::permissions(home(), fs::perms::all, fs::perm_options::replace);

    std::vector<std::string> command;
    // Permission bits do not stop root from writing, so under root the cleared write bits would
    // have no effect and the launcher would start normally.
    if (geteuid() == 0) {
        // Root may write anything: run as a user who may not.
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
        }
        // Clearing the supplementary groups matters as well: those inherited from root could still
        // grant access that the new user and group lack.
        command = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", launcher()};
    } else {
        command = {launcher()};
    }
    ChildOptions options;
    options.environment = environment();
    options.timeoutSeconds = 60;
    const ChildResult result = ChildProcess::run(command, options);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    EXPECT_TRUE(contains(result.output, "Unable to start Larkspire, if you are running from a dmg, please drag to "
                                        "Applications and try again"))
        << result.output;
    // The server's count and the log check below cover the same point from both sides: no manifest
    // was asked for, and no configuration was reported as read.
    EXPECT_EQ(requests("launcher.json"), 0);
    EXPECT_FALSE(contains(launcherLog(), "LauncherConfiguration from: "));
}

TEST_F(LaunchFlow, InvalidWorkDirShowsItsMessageAndStartsNothing)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    const std::string notADirectory = mDir.write("a-file", "not a directory");
    // Serves as a tripwire. A normal launch restores this execute bit, so finding it still clear
    // at the end shows that the start stopped before it prepared the runtime.
    const std::string java = contents() + "/runtime/jre-x64/" + mRelease.runtimeVersion + "/bin/java";
    fs::permissions(java, fs::perms::owner_exec, fs::perm_options::remove);

    const ChildResult result = runLauncher({"--workDir", notADirectory});

    ASSERT_FALSE(result.timedOut) << result.output;
    // The refused start also ends with 0, so the status alone cannot tell it from a successful
    // one; the message, the log and the missing Java arguments do.
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The message holds the resolved path, which differs from the one passed in when the temporary
    // directory is reached through a symbolic link.
    EXPECT_TRUE(contains(result.output, "Cannot start Larkspire in \"" + fs::canonical(notADirectory).string() +
                                            "\": the specified path is not a valid directory."))
        << result.output;
    EXPECT_FALSE(contains(launcherLog(), "Running java from: ")) << launcherLog();
    EXPECT_TRUE(javaArguments().empty());
    EXPECT_EQ(TempDir::read(notADirectory), "not a directory");
    EXPECT_EQ(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::none) << "a runtime file was touched";
}

// Without a manifest the launcher starts what is installed, if it can.
struct OfflineCase {
    const char* name;
    bool withJar;
    // Not installed when withJar is false, but the test still compares it with LingeringThread, so
    // such a case needs another value here.
    TestJar jar;
    int exitStatus;
    bool javaRuns;         // the recording main ran
    // Given without its line break, which the test adds. "Java Launcher hash: " therefore matches
    // only when nothing follows the space, that is, when the hash is empty.
    const char* logLine;   // a whole line the launcher's log must hold
    const char* output;    // what the user or the error output must show
};

// GoogleTest finds this through the argument's namespace, so it must stay in the one that declares
// OfflineCase; otherwise failures would show the struct's raw bytes.
void PrintTo(const OfflineCase& c, std::ostream* out)
{
    *out << c.name;
}

class OfflineLaunch : public FlowFixture, public ::testing::WithParamInterface<OfflineCase> {};

// No release is served here, which is what makes the manifest download fail in every case.
TEST_P(OfflineLaunch, StartsWhatIsInstalledWithoutUpdating)
{
    const OfflineCase& c = GetParam();
    installBundle();
    if (c.withJar) {
        installJar(c.jar);
    }

    const ChildResult result = runLauncher({"--tmpDir", mDir.file("scratch")});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output;
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "Failed to download config file\n")) << log;
    EXPECT_TRUE(contains(log, std::string(c.logLine) + "\n")) << log;
    EXPECT_TRUE(contains(result.output, c.output)) << result.output;
    // When main is not expected to run, the recorded list must be empty. The empty vector is
    // written with its type because both branches of the conditional need a common one.
    EXPECT_EQ(javaArguments(), c.javaRuns ? withVersion({"--tmpDir", mDir.file("scratch")}) : std::vector<std::string>());
    EXPECT_EQ(updaterLog(), "") << "the updater ran";
    if (c.jar == TestJar::LingeringThread) {
        // The launcher ended only after the Java launcher's last thread did.
        EXPECT_EQ(TempDir::read(appData() + "/" + JavaFixture::threadFile()), "done\n");
    }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only characters GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineLaunch,
    ::testing::Values(
        OfflineCase{"InstalledJarAndRuntime", true, TestJar::Recorder, 0, true, "Java done!", "Java main ran"},
        OfflineCase{"NothingInstalled", false, TestJar::Recorder, 0, false, "Java Launcher hash: ",
                    "Unable to download Larkspire. Please try again later."},
        OfflineCase{"JarWithoutMainClass", true, TestJar::NoMainClass, 0, false,
                    "Main class net.larkspire.launcher.Main not found", "NoClassDefFoundError"},
        OfflineCase{"MainClassWithoutMain", true, TestJar::NoMainMethod, 255, false, "Cant't find main() method",
                    "NoSuchMethodError"},
        OfflineCase{"NonDaemonThreadIsWaitedFor", true, TestJar::LingeringThread, 0, true, "Java done!",
                    "Java main ran"}),
    [](const ::testing::TestParamInfo<OfflineCase>& info) { return std::string(info.param.name); });

} // namespace
