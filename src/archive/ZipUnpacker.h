#pragma once

// Extracts every entry of one ZIP archive into a directory, in central
// directory order. Failures: unpackFile returns false after logging the cause;
// what was extracted before stays. Entries that would land outside the target
// directory, and entries whose names cannot be held, are logged and skipped
// without failing the unpack. Permissions stored in the archive are not applied.

class File;
class LogFile;
class Platform;

class ZipUnpacker {
public:
    // Logs "Unpack <archive>", then "Unpack successful" exactly when it returns
    // true. `platform` is not used.
    static bool unpackFile(const File& archive, const File& targetDirectory, Platform* platform, LogFile& log);
};
