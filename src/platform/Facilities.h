#pragma once

// The few macOS facilities that code outside the platform layer uses: where
// this program and its bundle are, and the hand-over of the terminal to a
// bundle's program. The entry points, the windows and the publisher's tool
// reach the system's stand-ins only through here or through Platform, so that a
// macOS build swaps the stand-ins without touching them.
// Failures are reported by boolean results, empty strings and -1; nothing throws.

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

} // namespace Facilities
