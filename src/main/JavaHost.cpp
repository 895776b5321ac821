#include "main/JavaHost.h"

#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "file/File.h"
#include "file/LogFile.h"
#include "main/ClassArchive.h"
#include "main/RuntimeFailureRecord.h"
#include "settings/Settings.h"

namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

using CreateJavaVM = jint (*)(JavaVM**, void**, void*);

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
std::string absolutePath(const std::string& path)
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

// The one way the JVM library is opened, by the host and by the check.
LibraryHandle openJvmLibrary(const File& library)
{
    return LibraryHandle(dlopen(absolutePath(library.getPath()).c_str(), RTLD_LAZY));
}

// The archive the VM maps or writes: a game that ends by System.exit ends the
// process inside the VM, so the VM's exit hook is where its end is noted.
std::atomic<const ClassArchive*> exitingArchive{nullptr};

void noteArchiveAtExit(jint /*status*/)
{
    const ClassArchive* archive = exitingArchive.load();
    if (archive != nullptr) {
        archive->vmEnded();
    }
}

bool writesArchive(const JavaLaunch& launch)
{
    return launch.classArchive != nullptr && launch.classArchive->mode() == ClassArchive::Mode::Writing;
}

bool usesArchive(const JavaLaunch& launch)
{
    return launch.classArchive != nullptr && launch.classArchive->mode() != ClassArchive::Mode::None;
}

// The text of `object`'s method `method` (declared by `declaringClass`,
// taking nothing and giving a String); "" when any step fails or throws, so
// that describing one exception can never raise another.
std::string javaCallText(JNIEnv* env, jobject object, const char* declaringClass, const char* method)
{
    if (object == nullptr) {
        return std::string();
    }
    const jclass declaring = env->FindClass(declaringClass);
    const jmethodID id = declaring == nullptr ? nullptr : env->GetMethodID(declaring, method, "()Ljava/lang/String;");
    const jobject result = id == nullptr || env->ExceptionCheck() ? nullptr : env->CallObjectMethod(object, id);
    if (env->ExceptionCheck() || result == nullptr) {
        env->ExceptionClear();
        return std::string();
    }
    const jstring text = static_cast<jstring>(result);
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear();
        return std::string();
    }
    const std::string copy(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

// Describes an exception out of main on standard error and in the log.
void reportException(JNIEnv* env, jthrowable thrown, LogFile& log)
{
    // As `java` does: the stack trace for the player; describing clears it.
    env->ExceptionDescribe();
    env->ExceptionClear();
    const std::string name = javaCallText(env, env->GetObjectClass(thrown), "java/lang/Class", "getName");
    const std::string message = javaCallText(env, thrown, "java/lang/Throwable", "getMessage");
    log << "Java main ended with an exception: " << (name.empty() ? "an exception of unknown class" : name)
        << (message.empty() ? "" : ": " + message) << std::endl;
}

} // namespace

bool jvmLibraryOpens(const File& library)
{
    const LibraryHandle handle = openJvmLibrary(library);
    return handle && dlsym(handle.get(), "JNI_CreateJavaVM") != nullptr;
}

JavaLaunch javaLaunchOf(const Settings& settings)
{
    JavaLaunch launch;
    launch.launcherJar = settings.mLauncherJar.getPath();
    launch.startDir = settings.mStartDir.getPath();
    launch.mainClass = settings.mMainClass;
    launch.arguments = settings.getGameArguments();
    for (const std::string& entry : settings.mBundleInfo.mClassPath) {
        launch.classPath.push_back(settings.mBundleDirectory + "/" + entry);
    }
    launch.javaOptions = settings.mBundleInfo.mJavaOptions;
    return launch;
}

int exitStatusOf(JavaOutcome outcome)
{
    return outcome == JavaOutcome::MainThrew ? 1 : 0;
}

void loadJava(File& library, File& home, LogFile& log, Settings& settings, Platform* /*platform*/)
{
    loadJava(library, home, log, javaLaunchOf(settings));
}

JavaOutcome loadJava(File& library, File& home, LogFile& log, const JavaLaunch& launch)
{
    RunLoop mainLoop;
    JavaHost host(library, home, log, launch, mainLoop);
    std::thread worker;
    try {
        worker = std::thread([&host] { host.runWorker(); });
    } catch (const std::system_error& error) {
        log << "Failed to start the Java thread: " << error.what() << std::endl;
        return JavaOutcome::NotStarted;
    }
    mainLoop.run();
    worker.join();
    return host.outcome();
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
    std::vector<std::string> options = {"-Djava.class.path=" + classPath(), "-XstartOnFirstThread"};
    if (mLaunch.classArchive != nullptr) {
        const std::vector<std::string> archive = mLaunch.classArchive->vmOptions();
        options.insert(options.end(), archive.begin(), archive.end());
    }
    options.insert(options.end(), mLaunch.javaOptions.begin(), mLaunch.javaOptions.end());
    return options;
}

std::string JavaHost::classPath() const
{
    std::string path = mLaunch.launcherJar;
    for (const std::string& entry : mLaunch.classPath) {
        path += ":" + entry;
    }
    return path;
}

void JavaHost::runWorker()
{
    // Nothing may escape the thread's entry.
    try {
        // Written first: a damaged runtime may end the process in dlopen or in
        // the VM's creation, and the next start must still learn of it.
        if (mLaunch.failureRecord != nullptr) {
            mLaunch.failureRecord->write(mHome.getPath());
        }
        LibraryHandle library = openJvmLibrary(mLibrary);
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

void JavaHost::forgetRuntimeFailure() const
{
    // The VM runs: what fails from here on is the jar's, which a new runtime
    // cannot mend. Only the process ending before this leaves the record.
    if (mLaunch.failureRecord != nullptr) {
        mLaunch.failureRecord->clear();
    }
}

void JavaHost::runJava(void* createJavaVM)
{
    mLog << "Java lib dir: " << "-Djava.library.path=" << mHome.getPath() << "/lib" << std::endl;
    mLog << "Java jar file: " << "-Djava.class.path=" << classPath() << std::endl;

    std::vector<std::string> texts = vmOptions();
    std::vector<JavaVMOption> options;
    for (std::string& text : texts) {
        options.push_back(JavaVMOption{&text[0], nullptr});
        mLog << "Option string: " << text << std::endl;
    }
    if (usesArchive(mLaunch)) {
        exitingArchive.store(mLaunch.classArchive);
        options.push_back(JavaVMOption{const_cast<char*>("exit"), reinterpret_cast<void*>(&noteArchiveAtExit)});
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
    mOutcome = JavaOutcome::JavaFailed;
    if (writesArchive(mLaunch)) {
        mLaunch.classArchive->vmCreated();
    }

    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        mLog << "No java.lang.String in classpath!" << std::endl;
        forgetRuntimeFailure();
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
        forgetRuntimeFailure();
        return;
    }

    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr || env->ExceptionOccurred() != nullptr) {
        mLog << "Cant't find main() method" << std::endl;
        env->ExceptionDescribe();
        forgetRuntimeFailure();
        mMainLoop.stop();
        exit(-1);
    }

    const jsize count = static_cast<jsize>(mLaunch.arguments.size());
    jobjectArray arguments = env->NewObjectArray(count, stringClass, nullptr);
    for (jsize i = 0; i < count; ++i) {
        env->SetObjectArrayElement(arguments, i, newJavaString(env, mLaunch.arguments[i]));
    }

    forgetRuntimeFailure();
    mOutcome = JavaOutcome::MainCalled;
    env->CallStaticVoidMethod(mainClass, mainMethod, arguments);
    const jthrowable thrown = env->ExceptionOccurred();
    if (thrown != nullptr) {
        mOutcome = JavaOutcome::MainThrew;
        reportException(env, thrown, mLog);
    } else {
        mLog << "Java done!" << std::endl;
    }

    // DestroyJavaVM waits for the Java launcher's other non-daemon threads.
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
    if (usesArchive(mLaunch)) {
        mLaunch.classArchive->vmEnded();
    }
}
