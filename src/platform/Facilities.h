#pragma once

// The few macOS facilities that code outside the platform layer uses: where
// this program and its bundle are, and the hand-over of the terminal to a
// bundle's program. The entry points, the windows and the publisher's tool
// reach the system's stand-ins only through here or through Platform, so that a
// macOS build swaps the stand-ins without touching them.
// Failures are reported by boolean results, empty strings and -1; nothing throws.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Facilities {

// A dialog of the caller's own (the updater's GTK window has one): shows the
// title, the message as plain text and one button, and returns true once the
// user has dismissed it, false when it could not be shown.
using AlertDialog =
    std::function<bool(const std::string& title, const std::string& message, const std::string& buttonTitle)>;

// The running executable's path as the system reports it, in at most
// `capacity` - 1 bytes; false when it cannot be read or does not fit.
bool executablePath(std::string& path, std::size_t capacity);

// The application bundle that holds the running executable; "" when the
// executable cannot be found.
std::string bundlePath();

// True when standard input is a terminal and this process's group is in its
// foreground: a program started from there may take the terminal over.
bool inForegroundOfTerminal();

// Starts the bundle's program with `arguments` and waits for it: its exit
// status (128 + the signal for one ended by a signal), or -1 when nothing started.
int runBundle(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Starts the bundle's program with `arguments` in the terminal's foreground and
// waits for it, passing SIGINT, SIGTERM and SIGHUP on; its exit status (128 +
// the signal for one ended by a signal), or -1 when nothing started.
int runBundleInForeground(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Whether a descriptor of this process is open on the file at `path`; false
// when it does not exist, true when that cannot be told.
bool openInThisProcess(const std::string& path);

// What happened to a file in a watched folder.
enum class FolderChange {
    Written, // written, created, renamed in or touched (its times or mode changed)
    Closed,  // a descriptor on it was closed for the last time (a flock on it ends so)
};
// What watchFolder reports.
enum class FolderWatch {
    Stopped,     // `changed` or `armed` returned true
    TimedOut,    // `deadline` passed first
    Unwatchable, // the folder could not be watched; neither callback ran
};
// Watches the files directly in `folder`: once the watch is in place `armed`
// runs, then `changed` for each change to a file there, given its name ("" when
// the system lost count: anything may have changed), until either returns true
// or `deadline` passes. Woken by the file system only.
FolderWatch watchFolder(const std::string& folder, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& armed,
                        const std::function<bool(const std::string& name, FolderChange change)>& changed);

} // namespace Facilities
