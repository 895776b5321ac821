#pragma once

// Restores the execute permission of a freshly unpacked runtime's programs
// (unpackers do not apply stored permissions). Missing parts are skipped.

#include <string>

class File;
class LogFile;

class RuntimePrograms {
public:
    // Every regular file directly in runtimeDir/bin, then runtimeDir/lib/jspawnhelper
    // if it exists; logs "Java bin dir: " with the bin path even when it is missing.
    static void makeExecutable(const File& runtimeDir, LogFile& log);
    // The same, with `logLine` (whole, without its line end) logged once the
    // bin files are collected, in place of the "Java bin dir: " line.
    static void makeExecutable(const File& runtimeDir, LogFile& log, const std::string& logLine);
};
