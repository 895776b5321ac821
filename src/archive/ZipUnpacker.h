#pragma once

// Extracts every entry of one ZIP archive into a directory and succeeds only
// when the whole archive was extracted. A first pass over the central
// directory, in its order, checks every entry, creates the directories (those
// of the archive and those its files need) and reads the links; then the file
// entries are inflated, on several threads where the archive allows it. The
// log reads as if the entries were extracted one after another.
// Failures: unpackFile returns false after logging the cause; what was
// extracted before stays (after a file that fails to inflate, files behind it
// may have been extracted too). Entries that would land outside the target
// directory, and entries whose names cannot be held, are logged and skipped,
// and the unpack then fails once the rest is extracted. Encrypted entries,
// entries whose data does not match their declared size or checksum, entries
// whose sizes need ZIP64 fields, and an archive whose central directory holds
// a different number of entries than its end records declare fail it at once.
// Link entries become symbolic links at the end, and only when they stay
// inside the target directory (see ZipLinks). Permissions stored in the
// archive are not applied.

#include <string>

class File;
class LogFile;

class ZipUnpacker {
public:
    struct Options {
        // When set, a file entry whose size and CRC-32 match the installed
        // file at the same place below this directory is taken from there
        // (see ZipReuse) instead of inflated, and the log counts both kinds.
        std::string reuseFrom;
        // Threads that inflate: 0 for one per core, at most kMaxThreads; 1 for
        // the calling thread alone. An archive that names one file twice, or
        // a file where a directory goes, is always extracted on one thread.
        unsigned threads = 0;
    };
    static constexpr unsigned kMaxThreads = 8;
    // What an installation's files and directories get, whatever the umask:
    // programs (entries with an execute bit) and directories 0755, the rest 0644.
    static constexpr unsigned kDirectoryMode = 0755;
    static constexpr unsigned kProgramMode = 0755;
    static constexpr unsigned kFileMode = 0644;

    // Logs "Unpack <archive>", then "Unpack successful" exactly when it returns
    // true.
    static bool unpackFile(const File& archive, const File& targetDirectory, const Options& options, LogFile& log);
};
