#pragma once

// Runs the Java launcher inside this process: a worker thread opens the
// runtime's JVM library, creates the VM and calls the main class's
// main(String[]), while the calling (main) thread serves a RunLoop until the
// worker stops it. Failures are reported as log lines only (Java exceptions
// are also described on standard error); a main class without a suitable
// main method ends the whole process with exit(-1). Nothing here throws.

#include <string>
#include <vector>

#include "main/RunLoop.h"

class File;
class LogFile;
class Platform;
class Settings;

// What the worker takes from the settings; copied on the main thread before
// the worker starts, so the two threads never share it.
struct JavaLaunch {
    std::string launcherJar; // the class path
    std::string startDir;    // the Java launcher's working directory
    std::string mainClass;   // with dots, e.g. "net.larkspire.launcher.Main"
    std::vector<std::string> arguments;
};

// `library` and `home` are usually relative to the current directory (the
// application directory); `platform` is not used. Returns when the worker has
// ended.
void loadJava(File& library, File& home, LogFile& log, Settings& settings, Platform* platform);

// The path the worker opens the JVM library by: `path` made absolute against
// the current directory.
std::string javaLibraryOpenPath(const std::string& path);
void loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch);

class JavaHost {
public:
    JavaHost(const File& library, const File& home, LogFile& log, const JavaLaunch& launch, RunLoop& mainLoop);
    JavaHost(const JavaHost&) = delete;
    JavaHost& operator=(const JavaHost&) = delete;

    // The worker's whole life; stops the main loop on every end but exit(-1).
    void runWorker();

    // The VM options in the order they are handed to JNI_CreateJavaVM.
    std::vector<std::string> vmOptions() const;

private:
    void runJava(void* createJavaVM);

    const File& mLibrary;
    const File& mHome;
    LogFile& mLog;
    const JavaLaunch& mLaunch;
    RunLoop& mMainLoop;
};
