#pragma once

// The update flow's entry routine and the removal behind "--clean". Neither
// reports anything: failures show as the failure tasks' messages and in the log.

#include <string>
#include <vector>

class LogFile;
class Platform;
class Window;

// Builds the settings (which make the application directory the current
// directory), writes the runtime report and, unless the start directory is
// unusable, either cleans up ("--clean") or runs the update tasks. `window`
// must point to a window for the whole call; it is titled and shown once the
// settings are built.
void commonMain(Platform* platform, Window* window, LogFile& log, std::vector<std::string>& arguments);

// Removes "game", "runtime", "tools", "nativelog.txt" and "launcherLog.txt"
// from the current directory; what is missing is skipped. `platform` is not used.
void clean(Platform* platform);
