/*
 * Turns Options into one posix_spawn call: start() fills a list of file actions and a set of
 * attributes, builds null-terminated pointer arrays for the arguments and environment, and
 * launches the program. The first step that fails ends the start with its error number, and the
 * scoped objects release what was initialised. A started child remains as a zombie until wait()
 * reaps it; for a failed start, failureLines() puts the error into words.
 */
#include "os/Spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace {

// A POSIX object with an init/destroy pair, destroyed when it leaves scope.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class ScopedPosixObject {
public:
    ScopedPosixObject() { mValid = Init(&mValue) == 0; }
    ~ScopedPosixObject()
    {
        // Only an object whose initialisation succeeded may be destroyed.
        if (mValid) {
            Destroy(&mValue);
        }
    }
    ScopedPosixObject(const ScopedPosixObject&) = delete;
    ScopedPosixObject& operator=(const ScopedPosixObject&) = delete;
    bool valid() const { return mValid; }
    T* get() { return &mValue; }

private:
    T mValue;
    bool mValid;
};

using FileActions = ScopedPosixObject<posix_spawn_file_actions_t, &::posix_spawn_file_actions_init,
                                      &::posix_spawn_file_actions_destroy>;
using Attributes = ScopedPosixObject<posix_spawnattr_t, &::posix_spawnattr_init, &::posix_spawnattr_destroy>;

int addRedirection(posix_spawn_file_actions_t* actions, const Spawn::Redirection& redirection)
{
    // A source of 0 or more wins over `path`; the path is used only when no source is given.
    if (redirection.source >= 0) {
        return ::posix_spawn_file_actions_adddup2(actions, redirection.source, redirection.target);
    }
    return ::posix_spawn_file_actions_addopen(actions, redirection.target, redirection.path.c_str(),
                                              redirection.openFlags, 0644);
}

// Redirections first, then the directory change, then everything above 2 closed:
// the descriptors that were duplicated onto 0-2 are gone by the time the program runs.
int fillActions(posix_spawn_file_actions_t* actions, const Spawn::Options& options)
{
    // The child applies these in order, so target 1 from a path followed by target 2 from source 1
    // sends both to the same file. Relative paths here still resolve against this process's
    // directory, because the directory change comes later.
    for (const Spawn::Redirection& redirection : options.redirections) {
        if (const int error = addRedirection(actions, redirection)) {
            return error;
        }
    }
    // The change happens before the program is executed, so a relative program path is resolved
    // from the new directory.
    if (!options.workingDirectory.empty()) {
        if (const int error = ::posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory.c_str())) {
            return error;
        }
    }
    // Placed after the redirections, so the number means the child's own descriptor, and before
    // the closing step, which would take away any above 2.
    if (options.foregroundTerminal >= 0) {
        if (const int error = ::posix_spawn_file_actions_addtcsetpgrp_np(actions, options.foregroundTerminal)) {
            return error;
        }
    }
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

int fillAttributes(posix_spawnattr_t* attributes, const Spawn::Options& options)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // A signal mask survives exec, so without this the child would inherit the signals blocked in
    // the calling thread.
    if (const int error = ::posix_spawnattr_setsigmask(attributes, &none)) {
        return error;
    }
    // Exec resets handlers by itself but keeps ignored signals ignored; the full set brings those
    // back to their defaults too.
    if (const int error = ::posix_spawnattr_setsigdefault(attributes, &all)) {
        return error;
    }
    // Group 0 means a new group numbered after the child's own process id. It has no effect unless
    // POSIX_SPAWN_SETPGROUP is among the flags.
    if (const int error = ::posix_spawnattr_setpgroup(attributes, 0)) {
        return error;
    }
    return ::posix_spawnattr_setflags(attributes, flags);
}

// Pointers into `texts`, ended by a null pointer; `texts` must outlive them.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    // One extra place for the closing null: two texts give three pointers.
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

std::string errorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

namespace Spawn {

int start(const std::string& program, const std::vector<std::string>& arguments, const Options& options,
          pid_t& child)
{
    FileActions actions;
    Attributes attributes;
    if (!actions.valid() || !attributes.valid()) {
        return ENOMEM;
    }
    if (const int error = fillActions(actions.get(), options)) {
        return error;
    }
    if (const int error = fillAttributes(attributes.get(), options)) {
        return error;
    }
    // Copied because the argument vector takes pointers to non-const characters, while `arguments`
    // is const. The copies live until the spawn call has returned.
    std::vector<std::string> argumentTexts = arguments;
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<std::string> environmentTexts = options.environment.value_or(std::vector<std::string>());
    std::vector<char*> envp = pointers(environmentTexts);
    // What counts is whether a list was given, not its size: an empty list starts the child with
    // no environment variables at all.
    char* const* environment = options.environment ? envp.data() : environ;
    if (options.searchPath) {
        // The search uses this process's PATH, not one given in `options.environment`.
        return ::posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    }
    return ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
}

pid_t wait(pid_t child, int& status, int flags)
{
    pid_t done;
    do {
        // With WNOHANG a result of 0 also leaves the loop, as only an interrupted call is
        // repeated.
        done = ::waitpid(child, &status, flags);
    } while (done < 0 && errno == EINTR);
    return done;
}

pid_t wait(pid_t child)
{
    int status = 0;
    return wait(child, status);
}

std::pair<std::string, std::string> failureLines(int error, bool workingDirectoryMissing)
{
    // Tested before the error number, because a missing directory can give ENOENT just as a
    // missing program does, and would be reported as a bad launch path.
    if (workingDirectoryMissing) {
        return {"NSInvalidArgumentException", "working directory does not exist (" + errorText(error) + ")"};
    }
    switch (error) {
    case ENOENT:
    case EACCES:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return {"NSInvalidArgumentException", "launch path not accessible (" + errorText(error) + ")"};
    case ENOEXEC:
        return {"NSInvalidArgumentException", "launch path not executable (" + errorText(error) + ")"};
    default:
        return {"NSGenericException", "the process could not be started (" + errorText(error) + ")"};
    }
}

} // namespace Spawn
