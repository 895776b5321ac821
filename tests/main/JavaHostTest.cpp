#include "main/JavaHost.h"

#include "main/RuntimeFailureRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "file/File.h"
#include "file/LogFile.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/LogCursor.h"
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

    // The VM can be created once per process: each run gets a fresh child,
    // which exits with 10 + the outcome when loadJava returns. Every run keeps
    // a failure record in the application directory.
    ChildResult runHost(TestJar jar, const std::vector<std::string>& arguments, const std::string& library = libraryPath)
    {
        return runHostWithJar(JavaFixture::jar(jar), arguments, library);
    }
    ChildResult runHostWithJar(const std::string& jarPath, const std::vector<std::string>& arguments,
                               const std::string& library = libraryPath)
    {
        EXPECT_FALSE(jarPath.empty());
        mLaunch.launcherJar = jarPath;
        mLaunch.startDir = mApp.file("start");
        mLaunch.mainClass = mainClass;
        mLaunch.arguments = arguments;
        mLaunch.failureRecord = &mRecord;
        ChildOptions options;
        options.workingDirectory = mApp.path();
        options.timeoutSeconds = 60;
        return ChildProcess::runFunction(
            [this, &library] {
                File libraryFile(library);
                File home(runtimeHomePath);
                LogFile log(mApp.file("nativelog.txt"), false, false);
                if (__lsan_do_leak_check != nullptr) {
                    __lsan_do_leak_check();
                }
                return 10 + static_cast<int>(loadJava(libraryFile, home, log, mLaunch));
            },
            options);
    }

    // jvmLibraryOpens's answer, 1 or 0, in a fresh child: no JVM library is
    // ever loaded into the test process.
    int libraryOpensInAChild(const std::string& library) const
    {
        ChildOptions options;
        options.workingDirectory = mApp.path();
        options.timeoutSeconds = 60;
        const ChildResult result = ChildProcess::runFunction(
            [&library] { return jvmLibraryOpens(File(library)) ? 1 : 0; }, options);
        EXPECT_FALSE(result.timedOut) << result.output;
        return result.exitStatus;
    }

    static int returned(JavaOutcome outcome) { return 10 + static_cast<int>(outcome); }

    std::string log() const { return LogCursor(mApp.file("nativelog.txt")).bytes(); }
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
        std::string lines = "Java lib dir: -Djava.library.path=" + runtimeHomePath + "/lib\n" +
                            "Java jar file: -Djava.class.path=" + classPath() + "\n" +
                            "Option string: -Djava.class.path=" + classPath() + "\n" +
                            "Option string: -XstartOnFirstThread\n";
        for (const std::string& option : mLaunch.javaOptions) {
            lines += "Option string: " + option + "\n";
        }
        return lines;
    }
    std::string classPath() const
    {
        std::string path = mLaunch.launcherJar;
        for (const std::string& entry : mLaunch.classPath) {
            path += ":" + entry;
        }
        return path;
    }

    TempDir mApp;
    RuntimeFailureRecord mRecord{mApp.file("runtimeFailed")};
    JavaLaunch mLaunch;
};

TEST_F(JavaHostTest, RunsMainInStartDirectoryWithArgumentsInOrder)
{
    const std::vector<std::string> arguments = {"--workDir", "/some dir/ü", "plain", "--nativeLauncherVersion", "302"};
    const ChildResult result = runHost(TestJar::Recorder, arguments);

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, returned(JavaOutcome::MainCalled)) << result.output;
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
    EXPECT_EQ(result.exitStatus, returned(JavaOutcome::MainCalled)) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");
    EXPECT_EQ(startFile(JavaFixture::threadFile()), "done\n");
}

TEST_F(JavaHostTest, MissingMainClassIsLoggedAndDescribed)
{
    const ChildResult result = runHost(TestJar::NoMainClass, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, returned(JavaOutcome::JavaFailed)) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Main class " + mainClass + " not found\n");
    EXPECT_NE(result.output.find("NoClassDefFoundError"), std::string::npos) << result.output;
    // The VM ran: a new runtime would not find the class either.
    EXPECT_FALSE(mRecord.exists());
}

TEST_F(JavaHostTest, MissingMainMethodEndsProcessWithMinusOne)
{
    const ChildResult result = runHost(TestJar::NoMainMethod, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 255) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Cant't find main() method\n");
    EXPECT_NE(result.output.find("NoSuchMethodError"), std::string::npos) << result.output;
}

// A runtime whose VM cannot be created ends the process (status 1, after the
// option lines); the record written before survives it, so the next start
// can repair.
TEST_F(JavaHostTest, VMThatEndsTheProcessInCreationLeavesTheFailureRecord)
{
    for (const char* lacking : {"lib/libjava.so", "lib/modules"}) {
        SCOPED_TRACE(lacking);
        const std::string damaged = "runtime/jre-x64/damaged";
        fs::remove_all(mApp.file(damaged));
        copyRuntimeWithout(damaged, lacking);

        const ChildResult result =
            runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"}, damaged + "/lib/jli/libjli.dylib");
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_EQ(log(), byteOrderMark + optionLines());
        EXPECT_NE(result.output.find("Error occurred during initialization of VM"), std::string::npos) << result.output;
        EXPECT_EQ(TempDir::read(mRecord.path()), runtimeHomePath + "\n");
        mRecord.clear();
    }
}

// A runtime that cannot start is known at once, and remembered with the
// release a repair was handed over for; a start that reaches main clears the
// record. The check before a hand-over opens the library as the host does.
TEST_F(JavaHostTest, LibraryFailuresAreLoggedRecordedAndLoadJavaReturns)
{
    mRecord.noteRepairOf("release-1");
    // A real shared library that is no JVM.
    fs::create_directories(mApp.file("other/lib/jli"));
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", mApp.file("other/lib/jli/libjli.dylib"));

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
        EXPECT_EQ(result.exitStatus, returned(JavaOutcome::RuntimeFailed)) << c.name << "\n" << result.output;
        EXPECT_EQ(log(), byteOrderMark + c.expectedLog) << c.name;
        EXPECT_EQ(mRecord.repairedRelease(), "release-1") << c.name;
        EXPECT_EQ(libraryOpensInAChild(c.library), 0) << c.name;
    }
    EXPECT_EQ(libraryOpensInAChild(libraryPath), 1);

    const ChildResult healthy = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"});
    EXPECT_EQ(healthy.exitStatus, returned(JavaOutcome::MainCalled)) << healthy.output;
    EXPECT_FALSE(mRecord.exists());
}

} // namespace

namespace {

// One main for every way a game's main may end, chosen by its first argument.
const char* const kEndingsSource = R"(package net.larkspire.launcher;

public class Main {
    static class Hostile extends RuntimeException {
        @Override public String getMessage() { throw new IllegalStateException("no message for you"); }
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
        case "throw":
            throw new IllegalStateException("boom");
        case "throw-without-message":
            throw new UnsupportedOperationException();
        case "throw-checked":
            throw new java.io.IOException("disk \u00fc");
        case "throw-hostile":
            throw new Hostile();
        case "throw-after-thread": {
            Thread lingering = new Thread(() -> {
                try {
                    Thread.sleep(500);
                    java.nio.file.Files.write(java.nio.file.Paths.get("larkspire-java-thread.txt"),
                            java.util.Arrays.asList("done"));
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            });
            lingering.setDaemon(false);
            lingering.start();
            throw new IllegalStateException("boom");
        }
        case "exit":
            System.exit(3);
        default:
            return;
        }
    }
}
)";

} // namespace

// As `java` ends: an exception out of main is described on standard error
// and logged with its class and message (a message that cannot be read is
// left out), the VM is still destroyed once the other non-daemon threads
// end, and the outcome asks for status 1. System.exit(N) ends the process
// with N; a return is a plain MainCalled.
TEST_F(JavaHostTest, HowMainEndsDecidesTheOutcome)
{
    const std::string jar = JavaFixture::jarFromSource(kEndingsSource);
    ASSERT_FALSE(jar.empty());
    const struct {
        const char* argument;
        int status;
        std::string logged; // after the option lines
        std::string described; // on standard error, "" for nothing to look for
    } cases[] = {
        {"throw", returned(JavaOutcome::MainThrew),
         "Java main ended with an exception: java.lang.IllegalStateException: boom\n",
         "Exception in thread \"main\" java.lang.IllegalStateException: boom"},
        {"throw-without-message", returned(JavaOutcome::MainThrew),
         "Java main ended with an exception: java.lang.UnsupportedOperationException\n",
         "java.lang.UnsupportedOperationException"},
        {"throw-checked", returned(JavaOutcome::MainThrew),
         "Java main ended with an exception: java.io.IOException: disk \xC3\xBC\n", "java.io.IOException"},
        {"throw-hostile", returned(JavaOutcome::MainThrew),
         "Java main ended with an exception: net.larkspire.launcher.Main$Hostile\n", ""},
        {"throw-after-thread", returned(JavaOutcome::MainThrew),
         "Java main ended with an exception: java.lang.IllegalStateException: boom\n", "boom"},
        {"exit", 3, "", ""},
        {"return", returned(JavaOutcome::MainCalled), "Java done!\n", ""},
    };
    for (const auto& c : cases) {
        fs::remove(mApp.file("start/" + JavaFixture::threadFile()));
        const ChildResult result = runHostWithJar(jar, {c.argument});
        ASSERT_FALSE(result.timedOut) << c.argument << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, c.status) << c.argument << "\n" << result.output;
        EXPECT_EQ(log(), byteOrderMark + optionLines() + c.logged) << c.argument;
        EXPECT_NE(result.output.find(c.described), std::string::npos) << c.argument << "\n" << result.output;
        EXPECT_FALSE(mRecord.exists()) << c.argument;
        if (std::string(c.argument) == "throw-after-thread") {
            EXPECT_EQ(startFile(JavaFixture::threadFile()), "done\n") << "DestroyJavaVM waited for the thread";
        }
    }
    EXPECT_EQ(exitStatusOf(JavaOutcome::MainThrew), 1);
    for (const JavaOutcome outcome :
         {JavaOutcome::MainCalled, JavaOutcome::JavaFailed, JavaOutcome::RuntimeFailed, JavaOutcome::NotStarted}) {
        EXPECT_EQ(exitStatusOf(outcome), 0) << static_cast<int>(outcome);
    }
}

// The bundle's class-path entries follow the launcher jar, joined with ':',
// in the one class-path option; its JVM options follow the launcher's own,
// each one option however many blanks it holds.
TEST_F(JavaHostTest, TheBundlesClassPathAndOptionsFollowTheLaunchersOwn)
{
    mLaunch.classPath = {mApp.file("Contents/Java/lib/game one.jar"), mApp.file("Contents/Java/helper.jar")};
    mLaunch.javaOptions = {"-Dlarkspire.test=a b", "-Xmx64m"};
    const ChildResult result = runHost(TestJar::Recorder, {"--nativeLauncherVersion", "302"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, returned(JavaOutcome::MainCalled)) << result.output;
    EXPECT_EQ(log(), byteOrderMark + optionLines() + "Java done!\n");
    EXPECT_NE(log().find("Option string: -Dlarkspire.test=a b\nOption string: -Xmx64m\n"), std::string::npos);
    EXPECT_EQ(startFile(JavaFixture::propertiesFile()),
              "user.dir=" + fs::canonical(mApp.file("start")).string() + "\njava.class.path=" + mLaunch.launcherJar +
                  ":" + mApp.file("Contents/Java/lib/game one.jar") + ":" + mApp.file("Contents/Java/helper.jar") + "\n");
}
