// Preloaded (LD_PRELOAD) into a program by the interrupted-update scenarios.
// In the process whose executable is named by LARKSPIRE_KILL_PROGRAM it counts
// every call that changes the file system (open for writing, mkdir, rename,
// unlink, rmdir, remove, chmod, link, symlink, truncate):
//   LARKSPIRE_KILL_TRACE=FILE  appends "<n> <call> ok|failed <path>" for each one to FILE
//   LARKSPIRE_KILL_AT=N        sends itself SIGKILL instead of making call N
//   LARKSPIRE_FAIL_AT=N        does not make call N but fails it with the errno
//                              LARKSPIRE_FAIL_ERRNO names (EACCES, EPERM, EROFS, ENOSPC,
//                              EIO or a number; default EACCES), as a file system would
// Children do not inherit it: the variables are removed at start.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set as the last step of start(). Until then, and in programs other than the named one, calls
// pass through uncounted.
bool gActive = false;
// Calls are numbered from 1, so 0 here and in gFailAt chooses none.
long gKillAt = 0;
long gFailAt = 0;
int gFailErrno = EACCES;
int gTraceFd = -1;
// Atomic, so that calls from several threads get different numbers.
std::atomic<long> gCalls{0};

// Loops because a write may take only part of the text; on an error the rest of the line is
// dropped.
void writeRaw(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const long n = syscall(SYS_write, fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Called before every changing call; kills the process at the chosen one.
long before()
{
    // 0 marks a call that is not counted; refused() and after() both let it through.
    if (!gActive) {
        return 0;
    }
    const long n = ++gCalls;
    if (n == gKillAt) {
        // SIGKILL cannot be caught, so no handler or destructor tidies up. With
        // LARKSPIRE_KILL_AT=3, calls 1 and 2 are made and traced, while call 3 is neither.
        syscall(SYS_kill, getpid(), SIGKILL);
    }
    return n;
}

// True for the call chosen to fail, with errno set as the failed call would.
bool refused(long n)
{
    // The test for 0 is needed: gFailAt is 0 when no failure is asked for, and uncounted calls
    // would then match it.
    if (n == 0 || n != gFailAt) {
        return false;
    }
    errno = gFailErrno;
    return true;
}

int errnoNamed(const char* name)
{
    const struct {
        const char* name;
        int value;
    } known[] = {{"EACCES", EACCES}, {"EPERM", EPERM}, {"EROFS", EROFS}, {"ENOSPC", ENOSPC}, {"EIO", EIO}};
    for (const auto& k : known) {
        if (std::strcmp(name, k.name) == 0) {
            return k.value;
        }
    }
    // atoi gives 0 for an unknown word, which falls back to EACCES; "28" gives 28.
    const int value = std::atoi(name);
    return value > 0 ? value : EACCES;
}

// Records the call once made: a failed one (mkdir of an existing directory)
// changed nothing, and killing before it is the same as before the next.
template <typename R>
R after(long n, R result, bool failed, const char* call, const char* path)
{
    if (n > 0 && gTraceFd >= 0) {
        // Writing the trace can change errno, which the caller of the wrapped function reads after
        // a failure.
        const int saved = errno;
        writeRaw(gTraceFd, std::to_string(n) + " " + call + (failed ? " failed " : " ok ") + (path ? path : "") + "\n");
        errno = saved;
    }
    return result;
}

bool writes(int flags)
{
    // O_RDONLY is 0 on Linux and has no bit to test. A read-only open with O_CREAT or O_TRUNC
    // still counts, since it can create or empty a file.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

bool writes(const char* mode)
{
    // "r+" and "ab" count, "r" and "rb" do not.
    return mode != nullptr && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
}

// Finds the next definition of `name` after this library, normally the one in libc. Calling the
// function by its plain name would land in the wrapper again and recurse without end. F must be
// the exact signature, as the cast checks nothing.
template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Runs when the library is loaded, before main. In a program that is not the named one it returns
// early and leaves the environment as it is, so a launcher such as a shell passes the settings on
// until the named program starts.
__attribute__((constructor)) void start()
{
    const char* program = std::getenv("LARKSPIRE_KILL_PROGRAM");
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const long length = syscall(SYS_readlink, "/proc/self/exe", self, sizeof self - 1);
    if (program == nullptr || length <= 0) {
        return;
    }
    self[length] = '\0';
    const char* name = std::strrchr(self, '/');
    // Only the last part of the path counts: "/opt/app/updater" matches "updater".
    if (std::strcmp(name ? name + 1 : self, program) != 0) {
        return;
    }
    const char* at = std::getenv("LARKSPIRE_KILL_AT");
    // Text that is not a number gives 0 as well, so nothing is killed.
    gKillAt = at ? std::atol(at) : 0;
    const char* failAt = std::getenv("LARKSPIRE_FAIL_AT");
    gFailAt = failAt ? std::atol(failAt) : 0;
    const char* failErrno = std::getenv("LARKSPIRE_FAIL_ERRNO");
    gFailErrno = failErrno ? errnoNamed(failErrno) : EACCES;
    const char* trace = std::getenv("LARKSPIRE_KILL_TRACE");
    if (trace != nullptr) {
        // O_APPEND lets several runs add to one trace, and O_CLOEXEC keeps the descriptor out of
        // programs started later. The raw call goes past the wrappers below.
        gTraceFd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    }
    // Must come after the last use of the values above, since getenv points into the environment.
    // A child forked without exec still carries a copy of the counter and settings.
    for (const char* variable : {"LD_PRELOAD", "LARKSPIRE_KILL_PROGRAM", "LARKSPIRE_KILL_AT",
                                 "LARKSPIRE_KILL_TRACE", "LARKSPIRE_FAIL_AT", "LARKSPIRE_FAIL_ERRNO"}) {
        unsetenv(variable);
    }
    gActive = true;
}

// The caller passes a mode only with these flags; reading an argument that was not passed is
// undefined. Otherwise 0 is handed on, which open ignores.
mode_t modeArgument(int flags, va_list arguments)
{
    // O_TMPFILE contains the O_DIRECTORY bit: only all of its bits mean it.
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return hasMode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

// The pattern of all wrappers here: before() takes a number and may kill, refused() may fail the
// call without making it, and otherwise the real function runs and after() traces its result. A
// new wrapper must keep this order, or the numbers in a trace no longer fit the call to stop at.
int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    // An open only for reading gets 0, so it uses up no number and leaves no trace line.
    const long n = writes(flags) ? before() : 0;
    if (refused(n)) {
        return after(n, -1, true, "open", path);
    }
    int result = real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    return after(n, result, result < 0, "open", path);
}

// A symbol of its own in libc, used by programs built for large files, so wrapping open alone
// would miss it. It shares the counter and is traced as "open".
int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const long n = writes(flags) ? before() : 0;
    if (refused(n)) {
        return after(n, -1, true, "open", path);
    }
    int result = real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
    return after(n, result, result < 0, "open", path);
}

// The trace shows the path as given; one relative to `directory` is not resolved.
int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const long n = writes(flags) ? before() : 0;
    if (refused(n)) {
        return after(n, -1, true, "open", path);
    }
    int result = real<int (*)(int, const char*, int, ...)>("openat")(directory, path, flags, mode);
    return after(n, result, result < 0, "open", path);
}

// The mode is read before before() runs, as in the other variants.
int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const long n = writes(flags) ? before() : 0;
    if (refused(n)) {
        return after(n, -1, true, "open", path);
    }
    int result = real<int (*)(int, const char*, int, ...)>("openat64")(directory, path, flags, mode);
    return after(n, result, result < 0, "open", path);
}

// Wrapped separately because glibc's fopen opens the file internally, without coming back through
// open above. For the same reason one fopen takes one number, not two.
FILE* fopen(const char* path, const char* mode)
{
    const long n = writes(mode) ? before() : 0;
    if (refused(n)) {
        // The cast lets the template take FILE* as R; a bare nullptr would give it another type.
        return after(n, static_cast<FILE*>(nullptr), true, "open", path);
    }
    FILE* result = real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
    return after(n, result, result == nullptr, "open", path);
}

// Looks up "fopen64" itself, so the caller gets the variant it asked for.
FILE* fopen64(const char* path, const char* mode)
{
    const long n = writes(mode) ? before() : 0;
    if (refused(n)) {
        return after(n, static_cast<FILE*>(nullptr), true, "open", path);
    }
    FILE* result = real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
    return after(n, result, result == nullptr, "open", path);
}

// Creates or empties the file whatever the mode, so it counts without a test of flags.
int creat(const char* path, mode_t mode)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "open", path);
    }
    int result = real<int (*)(const char*, mode_t)>("creat")(path, mode);
    return after(n, result, result < 0, "open", path);
}

// An attempt on an existing directory takes a number too: making "a" and then "a/b" when "a"
// exists uses two, the first traced as failed.
int mkdir(const char* path, mode_t mode)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "mkdir", path);
    }
    int result = real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
    return after(n, result, result < 0, "mkdir", path);
}

int mkdirat(int directory, const char* path, mode_t mode)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "mkdir", path);
    }
    int result = real<int (*)(int, const char*, mode_t)>("mkdirat")(directory, path, mode);
    return after(n, result, result < 0, "mkdir", path);
}

// Only the old name is traced, for all three rename variants.
int rename(const char* from, const char* to)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "rename", from);
    }
    int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    return after(n, result, result < 0, "rename", from);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "rename", from);
    }
    int result = real<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from, toDirectory, to);
    return after(n, result, result < 0, "rename", from);
}

// The flags go through unchanged, and an exchange of two names is traced like a plain rename.
int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "rename", from);
    }
    int result = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDirectory, from,
                                                                                        toDirectory, to, flags);
    return after(n, result, result < 0, "rename", from);
}

int unlink(const char* path)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "unlink", path);
    }
    int result = real<int (*)(const char*)>("unlink")(path);
    return after(n, result, result < 0, "unlink", path);
}

// With AT_REMOVEDIR this removes a directory, yet the trace still says "unlink".
int unlinkat(int directory, const char* path, int flags)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "unlink", path);
    }
    int result = real<int (*)(int, const char*, int)>("unlinkat")(directory, path, flags);
    return after(n, result, result < 0, "unlink", path);
}

int rmdir(const char* path)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "rmdir", path);
    }
    int result = real<int (*)(const char*)>("rmdir")(path);
    return after(n, result, result < 0, "rmdir", path);
}

// Takes one number for a file or a directory alike, as glibc does the actual removal inside
// without passing the wrappers above.
int remove(const char* path)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "remove", path);
    }
    int result = real<int (*)(const char*)>("remove")(path);
    return after(n, result, result < 0, "remove", path);
}

// Counts even when the file already has this mode.
int chmod(const char* path, mode_t mode)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "chmod", path);
    }
    int result = real<int (*)(const char*, mode_t)>("chmod")(path, mode);
    return after(n, result, result < 0, "chmod", path);
}

// The trace names the new link, the path that changes, whereas rename records its source.
int link(const char* from, const char* to)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "link", to);
    }
    int result = real<int (*)(const char*, const char*)>("link")(from, to);
    return after(n, result, result < 0, "link", to);
}

// `target` is only text stored in the link and need not exist, so `path` is what gets traced.
int symlink(const char* target, const char* path)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "symlink", path);
    }
    int result = real<int (*)(const char*, const char*)>("symlink")(target, path);
    return after(n, result, result < 0, "symlink", path);
}

// Counts whether the file shrinks, grows or keeps its size; the length is not traced.
int truncate(const char* path, off_t length)
{
    const long n = before();
    if (refused(n)) {
        return after(n, -1, true, "truncate", path);
    }
    int result = real<int (*)(const char*, off_t)>("truncate")(path, length);
    return after(n, result, result < 0, "truncate", path);
}

} // extern "C"
