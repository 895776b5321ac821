#include "main/JavaHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "file/File.h"
#include "file/LogFile.h"
#include "main/JavaLibraryPreload.h"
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
    // With `preload`, a JavaLibraryPreload of the same library runs beside the
    // host, as in the launch entry.
    ChildResult runHost(TestJar jar, const std::vector<std::string>& arguments, const std::string& library = libraryPath,
                        bool preload = false)
    {
        const std::string jarPath = JavaFixture::jar(jar);
        EXPECT_FALSE(jarPath.empty());
        mLaunch = JavaLaunch{jarPath, mApp.file("start"), mainClass, arguments};
        ChildOptions options;
        options.workingDirectory = mApp.path();
        options.timeoutSeconds = 60;
        return ChildProcess::runFunction(
            [this, &library, preload] {
                File libraryFile(library);
                File home(runtimeHomePath);
                LogFile log(mApp.file("nativelog.txt"), false, false);
                if (__lsan_do_leak_check != nullptr) {
                    __lsan_do_leak_check();
                }
                std::optional<JavaLibraryPreload> preloaded;
                if (preload) {
                    preloaded.emplace(libraryFile);
                }
                loadJava(libraryFile, home, log, mLaunch);
                return 0;
            },
            options);
    }

    std::string log() const { return TempDir::read(mApp.file("nativelog.txt")); }
    std::string startFile(const std::string& name) const { return TempDir::read(mApp.file("start/" + name)); }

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

// The preload only moves the loader's work: what runs and what is logged stay
// the same, also when the library is missing.
TEST_F(JavaHostTest, PreloadChangesNothingTheHostDoes)
{
    const ChildResult ran = runHost(TestJar::Recorder, {"plain", "--nativeLauncherVersion", "302"}, libraryPath, true);
    ASSERT_FALSE(ran.timedOut) << ran.output;
    EXPECT_EQ(ran.exitStatus, 0) << ran.output;
    EXPECT_EQ(startFile(JavaFixture::argumentsFile()), "plain\n--nativeLauncherVersion\n302\n");
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");

    const std::string missing = "runtime/jre-x64/gone/lib/jli/libjli.dylib";
    const ChildResult failed = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, missing, true);
    ASSERT_FALSE(failed.timedOut) << failed.output;
    EXPECT_EQ(failed.exitStatus, 0) << failed.output;
    EXPECT_EQ(log(), byteOrderMark + "Failed to open library: " + missing + "\n");
}

TEST_F(JavaHostTest, LibraryFailuresAreLoggedAndLoadJavaReturns)
{
    // A real shared library that is no JVM.
    fs::create_directories(mApp.file("other/lib/jli"));
    fs::create_symlink("/lib/x86_64-linux-gnu/libz.so.1", mApp.file("other/lib/jli/libjli.dylib"));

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
        const ChildResult result = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, c.library);
        EXPECT_FALSE(result.timedOut) << c.name << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, 0) << c.name << "\n" << result.output;
        EXPECT_EQ(log(), byteOrderMark + c.expectedLog) << c.name;
    }
}

} // namespace
