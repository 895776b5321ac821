#pragma once

// Stand-ins on this machine for the macOS facilities the platform layer uses:
// the application support folder, the executable and bundle paths, the OS
// version text, the system log, the alert, the workspace launch of a bundle and
// the system proxy settings. A macOS build replaces this pair of files only.
// Failures are reported by boolean results and empty strings; nothing throws.
//
// Environment: HOME decides the application support folder; DISPLAY or
// WAYLAND_DISPLAY with zenity on PATH make the alert a dialog;
// LARKSPIRE_NO_DIALOG=1 keeps the alert on standard error without waiting
// (tests, unattended runs); http_proxy, https_proxy and no_proxy are the proxy
// settings.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ProxyConfig;

namespace Facilities {
enum class FolderChange;
enum class FolderWatch;
} // namespace Facilities

namespace PosixFacilities {

// $HOME/Library/Application Support (the password database's home when HOME is
// unset); "" when no home is known.
std::string applicationSupportFolder();
// $HOME/Library/Caches, the per-user folder for what can be made again; ""
// when no home is known.
std::string cachesFolder();

// Whether a descriptor of this process is open on the file at `path` (the same
// file, by device and inode); false also when `path` does not exist. True when
// the descriptors cannot be listed: a caller asks to learn that a writer is done.
bool openInThisProcess(const std::string& path);

// The running executable's path as the system reports it, in at most
// `capacity` - 1 bytes; false when it cannot be read or does not fit.
bool executablePath(std::string& path, std::size_t capacity);

// The canonical absolute form with links resolved; "" when that fails.
std::string resolvedPath(const std::string& path);

// The application bundle that holds the running executable; "" when the
// executable cannot be found.
std::string bundlePath();
// The bundle of the executable at `executable`: its directory, or two levels
// above it when that directory ends in "/Contents/MacOS".
std::string bundlePathOf(const std::string& executable);

// "system release machine", e.g. "Linux 6.1.0-18-amd64 x86_64".
std::string operatingSystemVersion();

// One line in the system log (syslog).
void systemLog(const std::string& line);

// A dialog of the caller's own (the updater's GTK window has one): shows the
// title, the message as plain text and one button, and returns true once the
// user has dismissed it, false when it could not be shown.
using AlertDialog =
    std::function<bool(const std::string& title, const std::string& message, const std::string& buttonTitle)>;

// Shows `title` and `message` with one button; returns once the user has
// dismissed it (at once when there is neither a dialog nor a terminal to wait on).
// In a graphical session `dialog`, when given, takes zenity's place.
void showAlert(const std::string& title, const std::string& message, const std::string& buttonTitle,
               const AlertDialog& dialog = nullptr);

// Starts the bundle's executable, Contents/MacOS/<CFBundleExecutable of
// Contents/Info.plist>, or the only executable there when the plist names none,
// in a new session with `arguments`; not waited for. False when nothing started.
bool openBundle(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Starts the bundle's executable, as openBundle, and waits for it: its exit
// status (128 + the signal for one ended by a signal), or -1 when nothing started.
int runBundle(const std::string& bundlePath, const std::vector<std::string>& arguments);

// True when standard input is a terminal and this process's group is in its
// foreground: a program started from there may take the terminal over.
bool inForegroundOfTerminal();
// Starts the bundle's executable, as openBundle, but in a process group of its
// own that the terminal on standard input puts in its foreground, and waits for
// it; SIGINT, SIGTERM and SIGHUP sent to this process meanwhile are passed on to
// it. Afterwards the terminal is given back to this process's group. The
// program's exit status (128 + the signal for one ended by a signal), or -1
// when nothing started.
int runBundleInForeground(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Fills what the system's proxy settings hold; missing settings stay empty.
void readProxySettings(ProxyConfig& config);

// Facilities::watchFolder, with inotify.
Facilities::FolderWatch watchFolder(const std::string& folder, std::chrono::steady_clock::time_point deadline,
                                    const std::function<bool()>& armed,
                                    const std::function<bool(const std::string& name, Facilities::FolderChange change)>& changed);

} // namespace PosixFacilities
