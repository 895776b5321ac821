#pragma once

// Extracts every entry of one ZIP archive into a directory, in central
// directory order, and succeeds only when the whole archive was extracted.
// Failures: unpackFile returns false after logging the cause; what was
// extracted before stays. Entries that would land outside the target
// directory, and entries whose names cannot be held, are logged and skipped,
// and the unpack then fails once the rest is extracted. Encrypted entries,
// entries whose data does not match their declared size or checksum, entries
// whose sizes need ZIP64 fields, and an archive whose central directory holds
// a different number of entries than its end records declare fail it at once.
// Link entries become symbolic links at the end, and only when they stay
// inside the target directory (see ZipLinks). Permissions stored in the
// archive are not applied.

class File;
class LogFile;
class Platform;

class ZipUnpacker {
public:
    // Logs "Unpack <archive>", then "Unpack successful" exactly when it returns
    // true. `platform` is not used.
    static bool unpackFile(const File& archive, const File& targetDirectory, Platform* platform, LogFile& log);
};
