#pragma once

// The runtime report both entry routines write to the log right after they
// have built their Settings. Reports nothing: a disabled log simply loses it.

class LogFile;
class Platform;
class Settings;

// Twelve "label: value" lines (an empty value leaves the label alone on its
// line), the product name, whether a public key is set and what went wrong
// reading Info.plist, then the platform's proxy report.
void printRuntimeInfo(Platform* platform, LogFile& log, Settings& settings);
