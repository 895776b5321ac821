#pragma once

// Runs the Java launcher inside this process: a worker thread opens the
// runtime's JVM library, creates the VM and calls the main class's
// main(String[]), while the calling (main) thread serves a RunLoop until the
// worker stops it. Failures are reported as log lines only (Java exceptions
// are also described on standard error); a main class without a suitable
// main method ends the whole process with exit(-1), and System.exit(N) in the
// game with N. Nothing here throws.

#include <string>
#include <vector>

#include "main/RunLoop.h"

class File;
class LogFile;
class Platform;
class RuntimeFailureRecord;
class Settings;

// What the worker takes from the settings; copied on the main thread before
// the worker starts, so the two threads never share it.
struct JavaLaunch {
    std::string launcherJar; // first on the class path
    std::string startDir;    // the Java launcher's working directory
    std::string mainClass;   // with dots, e.g. "net.larkspire.launcher.Main"
    std::vector<std::string> arguments;
    // Where a start whose runtime fails (no VM, or the process ends before
    // main) is remembered, or null.
    const RuntimeFailureRecord* failureRecord = nullptr;
    // The bundle's class-path entries after the launcher jar, absolute: the
    // worker changes to the start directory before the VM reads them.
    std::vector<std::string> classPath;
    // The bundle's JVM options, after the launcher's own, each one option.
    std::vector<std::string> javaOptions;
};

// How far a start got.
enum class JavaOutcome {
    RuntimeFailed, // the library could not be opened, lacks JNI_CreateJavaVM, or the VM was not created
    JavaFailed,    // the VM ran, but the main class or java.lang.String was not found
    MainCalled,    // the Java launcher's main ran
    MainThrew,     // main ran and ended with an exception
    NotStarted,    // no worker was started
};

// The launcher's exit status after a start: 1 when main ended with an
// exception (as `java` ends), 0 otherwise.
int exitStatusOf(JavaOutcome outcome);

// `library` and `home` are usually relative to the current directory (the
// application directory); `platform` is not used. Returns when the worker has
// ended.
void loadJava(File& library, File& home, LogFile& log, Settings& settings, Platform* platform);
JavaOutcome loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch);

// Whether the JVM library opens, as the host opens it, and offers
// JNI_CreateJavaVM; no VM is created.
bool jvmLibraryOpens(const File& library);

// The launch the settings describe.
JavaLaunch javaLaunchOf(const Settings& settings);

class JavaHost {
public:
    JavaHost(const File& library, const File& home, LogFile& log, const JavaLaunch& launch, RunLoop& mainLoop);
    JavaHost(const JavaHost&) = delete;
    JavaHost& operator=(const JavaHost&) = delete;

    // The worker's whole life; stops the main loop on every end but exit(-1).
    void runWorker();
    // What runWorker came to; read once the worker has ended.
    JavaOutcome outcome() const { return mOutcome; }

    // The VM options in the order they are handed to JNI_CreateJavaVM.
    std::vector<std::string> vmOptions() const;

private:
    void runJava(void* createJavaVM);
    void forgetRuntimeFailure() const;
    // The whole class path, joined with ':'.
    std::string classPath() const;

    const File& mLibrary;
    const File& mHome;
    LogFile& mLog;
    const JavaLaunch& mLaunch;
    RunLoop& mMainLoop;
    JavaOutcome mOutcome = JavaOutcome::RuntimeFailed;
};
