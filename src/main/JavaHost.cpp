#include "main/JavaHost.h"

#include <dlfcn.h>
#include <jni.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "file/File.h"
#include "file/LogFile.h"
#include "settings/Settings.h"

namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

using CreateJavaVM = jint (*)(JavaVM**, void**, void*);

// One VM per process, so at most one host whose VM's aborts are contained:
// set while a prestarted VM's outcome still decides nothing, that is until
// its worker has taken the verdict.
std::atomic<JavaHost*> containingHost{nullptr};

// The VM's "abort" hook: it runs where the VM would end the process next (a
// failure while it is created, such as a damaged runtime). Returning lets it
// do so.
extern "C" void onJavaVMAbort()
{
    JavaHost* const host = containingHost.load();
    if (host != nullptr) {
        host->vmAborted();
    }
}

// A Java string of the UTF-8 bytes of `text`. NewStringUTF expects modified
// UTF-8, in which characters beyond U+FFFF (emoji) are garbled and bytes that
// are no UTF-8 have no defined meaning; so the text is decoded here, and every
// byte that starts no valid sequence becomes U+FFFD, as Java's own decoder does.
jstring newJavaString(JNIEnv* env, const std::string& text)
{
    std::u16string units;
    units.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            units.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

// The path the worker opens the JVM library by. The JVM finds its home from
// the path it was opened with, and only at VM creation, which comes after the
// chdir to the start directory; so a relative path must be made absolute while
// it still resolves against the application directory.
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

} // namespace

JavaLaunch javaLaunchOf(const Settings& settings)
{
    return JavaLaunch{settings.mLauncherJar.getPath(), settings.mStartDir.getPath(), settings.mMainClass,
                      settings.getJavaArguments()};
}

void loadJava(File& library, File& home, LogFile& log, Settings& settings, Platform* /*platform*/)
{
    loadJava(library, home, log, javaLaunchOf(settings));
}

void loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch)
{
    JavaHost host(library, home, log, launch);
    host.run();
}

JavaHost::JavaHost(const File& library, const File& home, LogFile& log, JavaLaunch launch)
    : mLibraryPath(library.getPath())
    , mLibraryOpenPath(javaLibraryOpenPath(library.getPath()))
    , mHomePath(home.getPath())
    , mLog(log)
    , mLaunch(std::move(launch))
{
}

JavaHost::~JavaHost()
{
    if (!mWorker.joinable()) {
        return;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    if (mVerdict == Verdict::Pending) {
        mVerdict = Verdict::Abandon;
        mCondition.notify_all();
    }
    mCondition.wait(lock, [this] { return mWorkerDone || mAborted; });
    if (mWorkerDone) {
        lock.unlock();
        mWorker.join();
    } else {
        // A VM that failed in creation holds the thread it failed on; the
        // process ends with it.
        lock.unlock();
        mWorker.detach();
    }
}

std::vector<std::string> JavaHost::vmOptions() const
{
    // The library path is only logged: composed from the relative runtime home
    // it would resolve against the start directory, and the VM finds its own
    // libraries from its home anyway.
    return {"-Djava.class.path=" + mLaunch.launcherJar, "-XstartOnFirstThread"};
}

bool JavaHost::prestart()
{
    return !mWorker.joinable() && hasBootImage() && startWorker(true);
}

// The VM's home, as the VM itself finds it: two directories above the one
// that holds the library's real path (lib/server/libjvm.so, lib/jli/...);
// empty when the library is not there.
std::string JavaHost::vmHome() const
{
    char real[PATH_MAX];
    if (realpath(mLibraryOpenPath.c_str(), real) == nullptr) {
        return std::string();
    }
    std::string home = real;
    for (int level = 0; level < 3; ++level) {
        home.erase(std::min(home.size(), home.rfind('/')));
    }
    return home;
}

// The VM ends the process without a word to any hook when its home holds no
// boot image: a runtime that lacks it is left alone until a launch is decided.
bool JavaHost::hasBootImage() const
{
    const std::string home = vmHome();
    struct stat status {};
    return !home.empty() && (stat((home + "/lib/modules").c_str(), &status) == 0 ||
                             stat((home + "/modules/java.base").c_str(), &status) == 0);
}

bool JavaHost::startWorker(bool prestarted)
{
    try {
        mWorker = std::thread([this, prestarted] { runWorker(prestarted); });
    } catch (const std::system_error& error) {
        if (!prestarted) {
            mLog << "Failed to start the Java thread: " << error.what() << std::endl;
        }
        return false;
    }
    return true;
}

void JavaHost::run()
{
    if (!mWorker.joinable() && !startWorker(false)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mVerdict = Verdict::Run;
    }
    mCondition.notify_all();
    // As without a prestart, the whole process now works in the start directory.
    if (chdir(mLaunch.startDir.c_str()) != 0) {
        // Ignored, as the worker ignores it.
    }
    mMainLoop.run();

    std::unique_lock<std::mutex> lock(mMutex);
    if (mAborted) {
        // What the VM would have done had it been created only now: the
        // options in the log, then the end of the process. The worker, held
        // before it took the verdict, has logged nothing.
        lock.unlock();
        logOptions();
        exit(1);
    }
    mCondition.wait(lock, [this] { return mWorkerDone; });
    lock.unlock();
    mWorker.join();
}

void JavaHost::vmAborted()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (containingHost.load() != this) {
            return;
        }
        // The host may be gone as soon as the lock is released with mAborted
        // set: nothing of it is touched after that.
        mMainLoop.stop();
        mAborted = true;
        mCondition.notify_all();
    }
    for (;;) {
        pause();
    }
}

JavaHost::Verdict JavaHost::awaitVerdict()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mVerdict != Verdict::Pending; });
    // From here on the VM ends the process as it always does; under the lock,
    // so that an abort either is held before this or is not held at all.
    containingHost.store(nullptr);
    return mVerdict;
}

void JavaHost::openLibrary()
{
    LibraryHandle library(dlopen(mLibraryOpenPath.c_str(), RTLD_LAZY));
    if (!library) {
        mStage = Stage::NoLibrary;
        return;
    }
    mCreateJavaVM = dlsym(library.get(), "JNI_CreateJavaVM");
    if (mCreateJavaVM == nullptr) {
        mStage = Stage::NoSymbol;
        return;
    }
    // From here on the VM may own threads running its code: never unload it.
    library.release();
    mStage = Stage::Loaded;
}

void JavaHost::createVM(bool containAbort)
{
    std::vector<std::string> texts = vmOptions();
    std::vector<JavaVMOption> options;
    for (std::string& text : texts) {
        options.push_back(JavaVMOption{&text[0], nullptr});
    }
    char abortOption[] = "abort";
    if (containAbort) {
        containingHost.store(this);
        options.push_back(JavaVMOption{abortOption, reinterpret_cast<void*>(&onJavaVMAbort)});
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_8;
    initArgs.nOptions = static_cast<jint>(options.size());
    initArgs.options = options.data();
    initArgs.ignoreUnrecognized = JNI_TRUE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    mCreateResult = reinterpret_cast<CreateJavaVM>(mCreateJavaVM)(&vm, reinterpret_cast<void**>(&env), &initArgs);
    mStage = mCreateResult == 0 && vm != nullptr ? Stage::Created : Stage::CreateFailed;
    mVM = vm;
    mEnv = env;
}

void JavaHost::runWorker(bool prestarted)
{
    // Nothing may escape the thread's entry.
    try {
        // A working directory of the worker's own, shared with the threads the
        // VM starts, leaves the main thread's relative paths as they were.
        mOwnDirectory = prestarted && unshare(CLONE_FS) == 0;
        if (mOwnDirectory) {
            if (chdir(mLaunch.startDir.c_str()) != 0) {
                // Ignored, as below.
            }
            openLibrary();
            if (mStage == Stage::Loaded) {
                createVM(true);
            }
        }
        const Verdict verdict = awaitVerdict();
        if (verdict == Verdict::Abandon) {
            if (mStage == Stage::Created) {
                mVM->DetachCurrentThread();
                mVM->DestroyJavaVM();
            }
        } else if (reportUntilCreated()) {
            runJava();
        }
    } catch (...) {
        mLog << "Java host failed" << std::endl;
    }
    finishWorker();
}

void JavaHost::finishWorker()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWorkerDone = true;
        mCondition.notify_all();
    }
    mMainLoop.stop();
}

// The log up to the created VM, in the order of a worker that only now begins;
// the work itself is done here unless the prestart did it.
bool JavaHost::reportUntilCreated()
{
    if (!mOwnDirectory) {
        openLibrary();
    }
    if (mStage == Stage::NoLibrary) {
        mLog << "Failed to open library: " << mLibraryPath << std::endl;
        return false;
    }
    if (mStage == Stage::NoSymbol) {
        mLog << "Failed to find JRELoadError: " << "JLI_Launch not found" << std::endl;
        return false;
    }
    logOptions();
    if (!mOwnDirectory) {
        if (chdir(mLaunch.startDir.c_str()) != 0) {
            // Ignored: the Java launcher then works in the application directory.
        }
        createVM(false);
    }
    if (mStage == Stage::CreateFailed) {
        mLog << "JNI_CreateJavaVM failed: " << mCreateResult << std::endl;
        return false;
    }
    return true;
}

void JavaHost::logOptions()
{
    mLog << "Java lib dir: " << "-Djava.library.path=" << mHomePath << "/lib" << std::endl;
    mLog << "Java jar file: " << "-Djava.class.path=" << mLaunch.launcherJar << std::endl;
    for (const std::string& text : vmOptions()) {
        mLog << "Option string: " << text << std::endl;
    }
}

void JavaHost::runJava()
{
    JNIEnv* const env = mEnv;
    JavaVM* const vm = mVM;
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
        env->SetObjectArrayElement(arguments, i, newJavaString(env, mLaunch.arguments[i]));
    }

    env->CallStaticVoidMethod(mainClass, mainMethod, arguments);
    mLog << "Java done!" << std::endl;

    // DestroyJavaVM waits for the Java launcher's other non-daemon threads.
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
}
