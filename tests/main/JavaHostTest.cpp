#include "main/JavaHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "file/File.h"
#include "file/LogFile.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// Sanitizer builds: the JVM handles SIGSEGV itself (null checks, safepoints),
// so AddressSanitizer must not take that signal; and a leak check at exit
// cannot walk the memory of a VM that still runs, so the child checks for
// leaks before it creates one.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0";
}
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

const std::string byteOrderMark = "\xEF\xBB\xBF";
const std::string mainClass = "net.larkspire.launcher.Main";
const std::string runtimeHomePath = "runtime/jre-x64/17.0-test";
const std::string libraryPath = runtimeHomePath + "/lib/jli/libjli.dylib";

// An application directory holding the test runtime at its usual relative
// place, and a separate start directory, as the launch entry leaves them.
class JavaHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string runtime = JavaFixture::runtimeHome();
        ASSERT_FALSE(runtime.empty());
        fs::create_directories(mApp.file("runtime/jre-x64"));
        fs::create_directory_symlink(runtime, mApp.file(runtimeHomePath));
        fs::create_directories(mApp.file("start"));
    }

    // The VM can be created once per process: each run gets a fresh child.
    // Sequential is loadJava; Prestarted prestarts the host, as the launch
    // entry does, and runs it once the main thread is done with its own work
    // in the application directory; Abandoned prestarts it and never runs it.
    enum class Mode { Sequential, Prestarted, Abandoned };

    ChildResult runHost(TestJar jar, const std::vector<std::string>& arguments, const std::string& library = libraryPath,
                        Mode mode = Mode::Sequential)
    {
        const std::string jarPath = JavaFixture::jar(jar);
        EXPECT_FALSE(jarPath.empty());
        mLaunch = JavaLaunch{jarPath, mApp.file("start"), mainClass, arguments};
        ChildOptions options;
        options.workingDirectory = mApp.path();
        options.timeoutSeconds = 60;
        return ChildProcess::runFunction(
            [this, &library, mode] {
                File libraryFile(library);
                File home(runtimeHomePath);
                LogFile log(mApp.file("nativelog.txt"), false, false);
                if (__lsan_do_leak_check != nullptr) {
                    __lsan_do_leak_check();
                }
                if (mode == Mode::Sequential) {
                    loadJava(libraryFile, home, log, mLaunch);
                    return 0;
                }
                JavaHost host(libraryFile, home, log, mLaunch);
                host.prestart();
                // The main thread's relative paths still name the application
                // directory while the VM is created in the start directory.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!fs::is_symlink(runtimeHomePath)) {
                    return 3;
                }
                if (mode == Mode::Prestarted) {
                    host.run();
                }
                return 0;
            },
            options);
    }

    std::string log() const { return TempDir::read(mApp.file("nativelog.txt")); }
    std::string startFile(const std::string& name) const { return TempDir::read(mApp.file("start/" + name)); }

    // A copy of the test runtime without one of its files (hard links where
    // the file system allows): the VM finds its home from the library's real
    // path, so a tree of symbolic links would lead it back to the original.
    void copyRuntimeWithout(const std::string& home, const std::string& left)
    {
        const fs::path target = mApp.file(home);
        std::error_code error;
        fs::copy(JavaFixture::runtimeHome(), target, fs::copy_options::recursive | fs::copy_options::create_hard_links,
                 error);
        if (error) {
            fs::remove_all(target);
            fs::copy(JavaFixture::runtimeHome(), target, fs::copy_options::recursive);
        }
        ASSERT_TRUE(fs::remove(target / left));
    }

    void expectEndsTheProcessOnlyOnceRun(const std::string& lacking);

    // The option lines for the launch in mLaunch; the lib dir line names the
    // home that loadJava is given, always the usual one here.
    std::string optionLines() const
    {
        return "Java lib dir: -Djava.library.path=" + runtimeHomePath + "/lib\n" +
               "Java jar file: -Djava.class.path=" + mLaunch.launcherJar + "\n" +
               "Option string: -Djava.class.path=" + mLaunch.launcherJar + "\n" +
               "Option string: -XstartOnFirstThread\n";
    }

    TempDir mApp;
    JavaLaunch mLaunch;
};

TEST_F(JavaHostTest, RunsMainInStartDirectoryWithArgumentsInOrder)
{
    const std::vector<std::string> arguments = {"--workDir", "/some dir/ü", "plain", "--nativeLauncherVersion", "302"};
    const ChildResult result = runHost(TestJar::Recorder, arguments);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");
    EXPECT_EQ(startFile(JavaFixture::argumentsFile()), "--workDir\n/some dir/ü\nplain\n--nativeLauncherVersion\n302\n");
    // The VM got the class path once, found its home although the runtime path
    // was relative and the process had moved to the start directory.
    EXPECT_EQ(startFile(JavaFixture::propertiesFile()),
              "user.dir=" + fs::canonical(mApp.file("start")).string() + "\njava.class.path=" + mLaunch.launcherJar + "\n");
}

TEST_F(JavaHostTest, WaitsForNonDaemonThreadsAfterMainReturns)
{
    const ChildResult result = runHost(TestJar::LingeringThread, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");
    EXPECT_EQ(startFile(JavaFixture::threadFile()), "done\n");
}

TEST_F(JavaHostTest, MissingMainClassIsLoggedAndDescribed)
{
    const ChildResult result = runHost(TestJar::NoMainClass, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Main class " + mainClass + " not found\n");
    EXPECT_NE(result.output.find("NoClassDefFoundError"), std::string::npos) << result.output;
}

TEST_F(JavaHostTest, MissingMainMethodEndsProcessWithMinusOne)
{
    const ChildResult result = runHost(TestJar::NoMainMethod, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Cant't find main() method\n");
    EXPECT_NE(result.output.find("NoSuchMethodError"), std::string::npos) << result.output;
}

// A prestart only moves the work: what runs, what is logged and the start
// directory Java sees stay the same; a host never run leaves no trace.
TEST_F(JavaHostTest, PrestartChangesNothingTheHostDoes)
{
    const ChildResult ran =
        runHost(TestJar::Recorder, {"plain", "--nativeLauncherVersion", "302"}, libraryPath, Mode::Prestarted);
    ASSERT_FALSE(ran.timedOut) << ran.output;
    EXPECT_EQ(ran.exitStatus, 0) << ran.output;
    EXPECT_EQ(startFile(JavaFixture::argumentsFile()), "plain\n--nativeLauncherVersion\n302\n");
    EXPECT_EQ(startFile(JavaFixture::propertiesFile()),
              "user.dir=" + fs::canonical(mApp.file("start")).string() + "\njava.class.path=" + mLaunch.launcherJar + "\n");
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");

    fs::remove(mApp.file("start/" + JavaFixture::argumentsFile()));
    const ChildResult abandoned = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, libraryPath, Mode::Abandoned);
    ASSERT_FALSE(abandoned.timedOut) << abandoned.output;
    EXPECT_EQ(abandoned.exitStatus, 0) << abandoned.output;
    EXPECT_EQ(log(), byteOrderMark);
    EXPECT_FALSE(fs::exists(mApp.file("start/" + JavaFixture::argumentsFile())));
}

// A runtime whose VM cannot be created ends the process (status 1, after the
// option lines), which a prestart must not do before the launch is decided:
// an update may be about to replace that runtime. Without its boot image the
// VM ends the process before any hook is set, so no prestart is tried.
TEST_F(JavaHostTest, VMThatEndsTheProcessInCreationOnlyDoesSoOnceRun)
{
    for (const char* lacking : {"lib/libjava.so", "lib/modules"}) {
        SCOPED_TRACE(lacking);
        expectEndsTheProcessOnlyOnceRun(lacking);
    }
}

void JavaHostTest::expectEndsTheProcessOnlyOnceRun(const std::string& lacking)
{
    const std::string damaged = "runtime/jre-x64/damaged";
    fs::remove_all(mApp.file(damaged));
    copyRuntimeWithout(damaged, lacking);
    const std::string library = damaged + "/lib/jli/libjli.dylib";

    const struct {
        const char* name;
        Mode mode;
        int exitStatus;
        bool optionsLogged;
    } cases[] = {
        {"without prestart", Mode::Sequential, 1, true},
        {"prestarted, then run", Mode::Prestarted, 1, true},
        {"prestarted, never run", Mode::Abandoned, 0, false},
    };
    for (const auto& c : cases) {
        const ChildResult result = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, library, c.mode);
        ASSERT_FALSE(result.timedOut) << c.name << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << "\n" << result.output;
        EXPECT_EQ(log(), byteOrderMark + (c.optionsLogged ? optionLines() : "")) << c.name;
        const bool tried = c.mode != Mode::Abandoned || lacking != "lib/modules";
        EXPECT_EQ(result.output.find("Error occurred during initialization of VM") != std::string::npos, tried)
            << c.name << "\n" << result.output;
    }
}

// Also where a prestarted worker finds no VM to create: it waits for the
// verdict like any other and says nothing unless it is run.
TEST_F(JavaHostTest, LibraryFailuresAreLoggedAndLoadJavaReturns)
{
    // A real shared library that is no JVM, in a home with a boot image, so
    // that a prestart is tried (a copy: the home is found from the real path).
    fs::create_directories(mApp.file("other/lib/jli"));
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", mApp.file("other/lib/jli/libjli.dylib"));
    std::ofstream(mApp.file("other/lib/modules")).put('x');

    const struct {
        const char* name;
        std::string library;
        std::string expectedLog;
    } cases[] = {
        {"missing library", "runtime/jre-x64/gone/lib/jli/libjli.dylib",
         "Failed to open library: runtime/jre-x64/gone/lib/jli/libjli.dylib\n"},
        {"no JNI_CreateJavaVM", "other/lib/jli/libjli.dylib", "Failed to find JRELoadError: JLI_Launch not found\n"},
    };
    for (const auto& c : cases) {
        for (const Mode mode : {Mode::Sequential, Mode::Prestarted, Mode::Abandoned}) {
            const ChildResult result = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, c.library, mode);
            const std::string name = std::string(c.name) + ", mode " + std::to_string(static_cast<int>(mode));
            EXPECT_FALSE(result.timedOut) << name << "\n" << result.output;
            EXPECT_EQ(result.exitStatus, 0) << name << "\n" << result.output;
            EXPECT_EQ(log(), byteOrderMark + (mode == Mode::Abandoned ? "" : c.expectedLog)) << name;
        }
    }
}

} // namespace
