#include "platform/posix/PosixFacilities.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <iostream>
#include <memory>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/FileDescriptor.h"
#include "file/PropertyListFile.h"
#include "platform/Facilities.h"
#include "http/ProxyConfig.h"
#include "os/PosixPaths.h"
#include "os/Spawn.h"

namespace {

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string firstEnvironmentValue(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const std::string value = environmentValue(name);
        if (!value.empty()) {
            return value;
        }
    }
    return "";
}

std::string parentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program name looked up in PATH; empty entries (the current directory) are skipped.
std::string findOnPath(const std::string& name)
{
    const std::string path = environmentValue("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string directory = path.substr(start, end - start);
        if (!directory.empty() && isExecutableFile(directory + "/" + name)) {
            return directory + "/" + name;
        }
        start = end + 1;
    }
    return "";
}

// argv[0] is the program's path; the environment is passed on unchanged.
bool spawn(const std::string& program, std::vector<std::string> arguments, bool newSession, pid_t& pid)
{
    arguments.insert(arguments.begin(), program);
    Spawn::Options options;
    options.newSession = newSession;
    return Spawn::start(program, arguments, options, pid) == 0;
}

bool waitFor(pid_t pid)
{
    int status = 0;
    return Spawn::wait(pid, status) == pid && WIFEXITED(status);
}

bool dialogsDisabled()
{
    const std::string value = environmentValue("LARKSPIRE_NO_DIALOG");
    return !value.empty() && value != "0";
}

bool hasGraphicalSession()
{
    return !environmentValue("DISPLAY").empty() || !environmentValue("WAYLAND_DISPLAY").empty();
}

// zenity reads --text as markup unless told not to; the message may hold a path.
bool showDialog(const std::string& title, const std::string& message, const std::string& buttonTitle)
{
    const std::string zenity = findOnPath("zenity");
    if (zenity.empty()) {
        return false;
    }
    pid_t pid = 0;
    if (!spawn(zenity, {"--warning", "--no-markup", "--title=" + title, "--text=" + message, "--ok-label=" + buttonTitle},
               false, pid)) {
        return false;
    }
    return waitFor(pid);
}

void waitForEnter()
{
    std::cerr << "Press Enter to continue." << std::endl;
    char c = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 0 || (got < 0 && errno != EINTR) || (got == 1 && c == '\n')) {
            return;
        }
    }
}

// The exit code, or 128 + the signal for a program ended by one.
int exitStatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A plain file name: nothing that could lead out of Contents/MacOS, and no
// NUL, which would cut the name short on its way to the system.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// CFBundleExecutable of the plist, XML or binary; false when it names none
// (no such file, an unreadable one, no such key or no string there).
bool bundleExecutableFromPlist(const std::string& plistPath, std::string& name)
{
    return PropertyListFile::read(plistPath).string("CFBundleExecutable", name) == PropertyListFile::Lookup::Found;
}

// The only executable regular file in `directory`; "" when there is none or more than one.
std::string onlyExecutableIn(const std::string& directory)
{
    std::string found;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(directory, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (!isExecutableFile(directory + "/" + name)) {
            continue;
        }
        if (!found.empty()) {
            return "";
        }
        found = name;
    }
    return found;
}

// The process group the forwarded signals go to; 0 while none runs.
volatile sig_atomic_t foregroundChild = 0;

extern "C" void forwardSignal(int signal)
{
    const pid_t group = foregroundChild;
    if (group > 0) {
        kill(-group, signal);
    }
}

const int forwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Gives the terminal back to this process's group. From a background group
// that would stop us with SIGTTOU, so it is ignored meanwhile.
void takeBackTerminal()
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &previous);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigaction(SIGTTOU, &previous, nullptr);
}


} // namespace

namespace PosixFacilities {

std::string applicationSupportFolder()
{
    const std::string home = PosixPaths::homeDirectory();
    return home.empty() ? "" : home + "/Library/Application Support";
}

std::string cachesFolder()
{
    const std::string home = PosixPaths::homeDirectory();
    return home.empty() ? "" : home + "/Library/Caches";
}

bool openInThisProcess(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir("/proc/self/fd"), &::closedir);
    if (!descriptors) {
        return true;
    }
    while (const struct dirent* entry = ::readdir(descriptors.get())) {
        struct stat open {};
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && descriptor != ::dirfd(descriptors.get()) && ::fstat(descriptor, &open) == 0 &&
            open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}

bool executablePath(std::string& path, std::size_t capacity)
{
    std::vector<char> buffer(capacity);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink truncates silently: a result that fills the buffer may be cut.
    if (length <= 0 || static_cast<std::size_t>(length) >= capacity) {
        return false;
    }
    path.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

std::string resolvedPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : "";
}

std::string bundlePath()
{
    std::string executable;
    if (!executablePath(executable, PATH_MAX)) {
        return "";
    }
    const std::string resolved = resolvedPath(executable);
    return bundlePathOf(resolved.empty() ? executable : resolved);
}

std::string bundlePathOf(const std::string& executable)
{
    const std::string directory = parentDirectory(executable);
    if (endsWith(directory, "/Contents/MacOS")) {
        return parentDirectory(parentDirectory(directory));
    }
    return directory;
}

std::string operatingSystemVersion()
{
    struct utsname name;
    if (::uname(&name) != 0) {
        return "";
    }
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

void systemLog(const std::string& line)
{
    // As NSLog: the system's log, never the player's terminal.
    ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

void showAlert(const std::string& title, const std::string& message, const std::string& buttonTitle,
               const AlertDialog& dialog)
{
    std::cerr << title << ": " << message << std::endl;
    if (dialogsDisabled()) {
        return;
    }
    if (hasGraphicalSession() &&
        ((dialog && dialog(title, message, buttonTitle)) || showDialog(title, message, buttonTitle))) {
        return;
    }
    if (::isatty(STDIN_FILENO)) {
        waitForEnter();
    }
}

namespace {

// The program a bundle starts with: Contents/MacOS/<CFBundleExecutable>, or the
// only executable there; "" when there is none to start.
std::string bundleProgram(const std::string& bundlePath)
{
    const std::string programs = bundlePath + "/Contents/MacOS";
    std::string name;
    if (bundleExecutableFromPlist(bundlePath + "/Contents/Info.plist", name)) {
        if (!isPlainName(name)) {
            return std::string();
        }
    } else {
        name = onlyExecutableIn(programs);
    }
    const std::string program = programs + "/" + name;
    return !name.empty() && isExecutableFile(program) ? program : std::string();
}

} // namespace

bool openBundle(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    const std::string program = bundleProgram(bundlePath);
    pid_t pid = 0;
    return !program.empty() && spawn(program, arguments, true, pid);
}

int runBundle(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    const std::string program = bundleProgram(bundlePath);
    pid_t pid = 0;
    int status = 0;
    if (program.empty() || !spawn(program, arguments, false, pid) || Spawn::wait(pid, status) != pid) {
        return -1;
    }
    return exitStatusOf(status);
}

bool inForegroundOfTerminal()
{
    return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

int runBundleInForeground(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    const std::string program = bundleProgram(bundlePath);
    if (program.empty()) {
        return -1;
    }
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), program);
    Spawn::Options options;
    options.newProcessGroup = true;
    options.foregroundTerminal = STDIN_FILENO;

    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[3] {};
    for (int i = 0; i < 3; ++i) {
        sigaction(forwardedSignals[i], &forward, &previous[i]);
    }
    pid_t child = 0;
    int status = 0;
    const bool started = Spawn::start(program, argv, options, child) == 0;
    if (started) {
        // Its own group, led by it. A signal that came before this line went
        // to no one; the terminal's keys already reach the child itself.
        foregroundChild = child;
        Spawn::wait(child, status);
        foregroundChild = 0;
    }
    takeBackTerminal();
    for (int i = 0; i < 3; ++i) {
        sigaction(forwardedSignals[i], &previous[i], nullptr);
    }
    if (!started) {
        return -1;
    }
    return exitStatusOf(status);
}

void readProxySettings(ProxyConfig& config)
{
    // The names libcurl honours; it ignores HTTP_PROXY in capitals.
    config.mHttpsProxy = firstEnvironmentValue({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    config.mHttpProxy = firstEnvironmentValue({"http_proxy", "all_proxy", "ALL_PROXY"});
    config.mNoProxy = firstEnvironmentValue({"no_proxy", "NO_PROXY"});
}

Facilities::FolderWatch watchFolder(const std::string& folder, std::chrono::steady_clock::time_point deadline,
                                    const std::function<bool()>& armed,
                                    const std::function<bool(const std::string& name, Facilities::FolderChange change)>& changed)
{
    using Facilities::FolderChange;
    using Facilities::FolderWatch;
    const FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const uint32_t written = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_TO;
    if (!watch.isOpen() || ::inotify_add_watch(watch.get(), folder.c_str(), written | IN_CLOSE | IN_ONLYDIR) < 0) {
        return FolderWatch::Unwatchable;
    }
    if (armed()) {
        return FolderWatch::Stopped;
    }
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return FolderWatch::TimedOut;
        }
        struct pollfd ready = {watch.get(), POLLIN, 0};
        const int count = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        if (count < 0 && errno != EINTR) {
            return FolderWatch::Unwatchable;
        }
        const ssize_t length = count > 0 ? ::read(watch.get(), buffer, sizeof buffer) : 0;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            const std::string name = (event->mask & IN_Q_OVERFLOW) || event->len == 0 ? "" : event->name;
            const FolderChange change = (event->mask & IN_CLOSE) ? FolderChange::Closed : FolderChange::Written;
            if (changed(name, change)) {
                return FolderWatch::Stopped;
            }
        }
    }
}

} // namespace PosixFacilities
