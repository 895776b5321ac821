#include "main/JavaHost.h"

#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

#include "file/File.h"
#include "file/LogFile.h"
#include "settings/Settings.h"

namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

using CreateJavaVM = jint (*)(JavaVM**, void**, void*);

} // namespace

// The JVM finds its home from the path it was opened with, and only at VM
// creation, which comes after the chdir to the start directory; so a relative
// path must be made absolute while it still resolves against the application
// directory.
std::string javaLibraryOpenPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return path;
    }
    return std::string(buffer) + "/" + path;
}

void loadJava(File& library, File& home, LogFile& log, Settings& settings, Platform* /*platform*/)
{
    const JavaLaunch launch{settings.mLauncherJar.getPath(), settings.mStartDir.getPath(), settings.mMainClass,
                            settings.getJavaArguments()};
    loadJava(library, home, log, launch);
}

void loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch)
{
    RunLoop mainLoop;
    JavaHost host(library, home, log, launch, mainLoop);
    std::thread worker;
    try {
        worker = std::thread([&host] { host.runWorker(); });
    } catch (const std::system_error& error) {
        log << "Failed to start the Java thread: " << error.what() << std::endl;
        return;
    }
    mainLoop.run();
    worker.join();
}

JavaHost::JavaHost(const File& library, const File& home, LogFile& log, const JavaLaunch& launch, RunLoop& mainLoop)
    : mLibrary(library)
    , mHome(home)
    , mLog(log)
    , mLaunch(launch)
    , mMainLoop(mainLoop)
{
}

std::vector<std::string> JavaHost::vmOptions() const
{
    // The library path is only logged: composed from the relative runtime home
    // it would resolve against the start directory, and the VM finds its own
    // libraries from its home anyway.
    return {"-Djava.class.path=" + mLaunch.launcherJar, "-XstartOnFirstThread"};
}

void JavaHost::runWorker()
{
    // Nothing may escape the thread's entry.
    try {
        LibraryHandle library(dlopen(javaLibraryOpenPath(mLibrary.getPath()).c_str(), RTLD_LAZY));
        if (!library) {
            mLog << "Failed to open library: " << mLibrary.getPath() << std::endl;
            mMainLoop.stop();
            return;
        }
        void* createJavaVM = dlsym(library.get(), "JNI_CreateJavaVM");
        if (createJavaVM == nullptr) {
            mLog << "Failed to find JRELoadError: " << "JLI_Launch not found" << std::endl;
            mMainLoop.stop();
            return;
        }
        // From here on the VM may own threads running its code: never unload it.
        library.release();
        runJava(createJavaVM);
    } catch (...) {
        mLog << "Java host failed" << std::endl;
    }
    mMainLoop.stop();
}

void JavaHost::runJava(void* createJavaVM)
{
    mLog << "Java lib dir: " << "-Djava.library.path=" << mHome.getPath() << "/lib" << std::endl;
    mLog << "Java jar file: " << "-Djava.class.path=" << mLaunch.launcherJar << std::endl;

    std::vector<std::string> texts = vmOptions();
    std::vector<JavaVMOption> options;
    for (std::string& text : texts) {
        options.push_back(JavaVMOption{&text[0], nullptr});
        mLog << "Option string: " << text << std::endl;
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_8;
    initArgs.nOptions = static_cast<jint>(options.size());
    initArgs.options = options.data();
    initArgs.ignoreUnrecognized = JNI_TRUE;

    if (chdir(mLaunch.startDir.c_str()) != 0) {
        // Ignored: the Java launcher then works in the application directory.
    }

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint result =
        reinterpret_cast<CreateJavaVM>(createJavaVM)(&vm, reinterpret_cast<void**>(&env), &initArgs);
    if (result != 0 || vm == nullptr) {
        mLog << "JNI_CreateJavaVM failed: " << result << std::endl;
        return;
    }

    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        mLog << "No java.lang.String in classpath!" << std::endl;
        return;
    }

    std::string className = mLaunch.mainClass;
    for (char& c : className) {
        if (c == '.') {
            c = '/';
        }
    }
    jclass mainClass = env->FindClass(className.c_str());
    if (mainClass == nullptr || env->ExceptionOccurred() != nullptr) {
        mLog << "Main class " << mLaunch.mainClass << " not found" << std::endl;
        env->ExceptionDescribe();
        return;
    }

    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr || env->ExceptionOccurred() != nullptr) {
        mLog << "Cant't find main() method" << std::endl;
        env->ExceptionDescribe();
        mMainLoop.stop();
        exit(-1);
    }

    const jsize count = static_cast<jsize>(mLaunch.arguments.size());
    jobjectArray arguments = env->NewObjectArray(count, stringClass, nullptr);
    for (jsize i = 0; i < count; ++i) {
        env->SetObjectArrayElement(arguments, i, env->NewStringUTF(mLaunch.arguments[i].c_str()));
    }

    env->CallStaticVoidMethod(mainClass, mainMethod, arguments);
    mLog << "Java done!" << std::endl;

    // DestroyJavaVM waits for the Java launcher's other non-daemon threads.
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
}
