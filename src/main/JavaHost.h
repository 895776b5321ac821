#pragma once

// Runs the Java launcher inside this process: a worker thread opens the
// runtime's JVM library, creates the VM and calls the main class's
// main(String[]), while the calling (main) thread serves a RunLoop until the
// worker stops it. Failures are reported as log lines only (Java exceptions
// are also described on standard error); a main class without a suitable
// main method ends the whole process with exit(-1). Nothing here throws.
//
// Creating a VM takes about as long as all the rest of a start, so the launch
// entry may prestart it: the worker then opens the library and creates the VM
// at once, in a working directory of its own (the start directory), while the
// main thread fetches the manifest in the application directory; it logs
// nothing and waits. run() lets it go on as if it had only just begun: the
// log and everything Java sees are the same as without the prestart. A host
// that is never run destroys its VM, so a prestart costs an update nothing
// but the time of the VM's creation.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/RunLoop.h"

class File;
class LogFile;
class Platform;
class Settings;
struct JavaVM_;
struct JNIEnv_;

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
void loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch);

// The launch the settings describe.
JavaLaunch javaLaunchOf(const Settings& settings);

class JavaHost {
public:
    // `library` relative to the current directory, which must still be the
    // one it resolves against when prestart() or run() is called.
    JavaHost(const File& library, const File& home, LogFile& log, JavaLaunch launch);
    // Destroys a prestarted VM that never ran; waits for the worker.
    ~JavaHost();
    JavaHost(const JavaHost&) = delete;
    JavaHost& operator=(const JavaHost&) = delete;

    // Starts the worker ahead of run(). Where that cannot be done unseen (a
    // thread cannot have a working directory of its own, the runtime lacks its
    // boot image), run() does all the work itself, as without a prestart.
    // True when the worker started.
    bool prestart();

    // Logs and runs the Java launcher; the calling thread serves the run loop
    // until the worker ends. Once only.
    void run();

    // The VM options in the order they are handed to JNI_CreateJavaVM.
    std::vector<std::string> vmOptions() const;

    // For the VM's abort hook while a prestarted VM is created: the failure
    // only holds the failing thread, for good, and run() or the destructor
    // learns of it.
    void vmAborted();

private:
    enum class Verdict { Pending, Run, Abandon };
    // How far the worker got; NoLibrary, NoSymbol and CreateFailed name what
    // failed.
    enum class Stage { NoLibrary, NoSymbol, Loaded, Created, CreateFailed };

    std::string vmHome() const;
    bool hasBootImage() const;
    bool startWorker(bool prestarted);
    void runWorker(bool prestarted);
    void openLibrary();
    void createVM(bool containAbort);
    Verdict awaitVerdict();
    bool reportUntilCreated();
    void logOptions();
    void runJava();
    void finishWorker();

    const std::string mLibraryPath;     // as logged
    const std::string mLibraryOpenPath; // as opened
    const std::string mHomePath;
    LogFile& mLog;
    const JavaLaunch mLaunch;
    RunLoop mMainLoop;
    std::thread mWorker;

    std::mutex mMutex;
    std::condition_variable mCondition;
    Verdict mVerdict = Verdict::Pending;
    bool mAborted = false; // the VM failed in creation; its thread is held
    bool mWorkerDone = false;

    // The worker's alone.
    bool mOwnDirectory = false;
    Stage mStage = Stage::NoLibrary;
    void* mCreateJavaVM = nullptr;
    int mCreateResult = 0;
    JavaVM_* mVM = nullptr;
    JNIEnv_* mEnv = nullptr;
};
