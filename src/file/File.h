#pragma once

// The system's one path type: a normalised path plus a byte stream on it.
// Failures are reported by boolean results and empty strings only; nothing here
// throws, and file-system error details are not kept.

#include <fstream>
#include <string>
#include <vector>

#include "os/DescriptorStream.h"

class LogFile;

// Backslashes become slashes and trailing slashes go ("///" becomes "").
// Nothing else changes: "." and ".." stay, inner repeated slashes stay.
std::string sanitizeFilePath(const std::string& path, bool removeLeadingSlashes);

// directory + "/" + relative, normalised; an empty relative part gives the directory.
class File;
std::string createPathFromFileAndPath(const File& directory, const std::string& relative);

class File {
public:
    enum FileSearchType {
        Directories = 1,
        Files = 2,
    };

    explicit File(const std::string& path);
    File(const File& directory, const std::string& relative);
    File(const File& other);
    File& operator=(const File& other);
    ~File();

    const std::string& getPath() const { return mPath; }
    std::string getNativePath() const { return mPath; }
    DescriptorStream& stream() { return mStream; }

    // Queries follow symbolic links; a dangling link counts as absent.
    bool exist() const;
    bool isFile() const;
    bool isDirectory() const;
    bool mkDir() const;
    bool mkDirs() const;
    // As mkDirs, but each directory it creates gets exactly `mode`, whatever
    // the umask; directories that exist keep theirs.
    bool mkDirsExactly(unsigned int mode) const;
    // Removes a file, a link (not its target) or a whole tree.
    bool remove() const;
    // Never overwrites: false when the destination exists, also when it appears
    // while the move is under way.
    bool move(const std::string& destination);
    // Puts this file or link where `destination` is in one rename, replacing a
    // file or link there (a link itself, not what it names), so that an
    // interruption leaves the old one or the new one and never neither. False,
    // with nothing changed, when either is a directory or they lie on two file
    // systems.
    bool moveReplacing(const std::string& destination);
    bool isWriteable();
    // Adds the execute bits for owner, group and others; never adds write bits.
    void setExecutableFlag();
    // Creates the directory if needed, then expands "~", standardises and
    // resolves it to a canonical absolute path; mPath unchanged when that fails.
    std::string createDirectoryAndGetFullPath();

    // False (and nothing opened) for a directory; otherwise true whether or not
    // the open worked: ask isFileOpen.
    bool openFile(unsigned int mode);
    bool isFileOpen() const { return mStream.is_open(); }
    void write(const char* data, unsigned long length);
    void flush();
    void close();

    template <typename T>
    std::ostream& operator<<(const T& value)
    {
        mStream << value;
        return mStream;
    }

    // Entries of this directory (or of `directory`) whose kind is `type` and that
    // match `pattern` ("self LIKE '...'" or "self ENDSWITH '...'"), appended to
    // `result`. Subdirectories come first (each followed by what lies below it
    // when recursive), then this directory's own files, in listing order, not
    // sorted. Subdirectories are matched by their full path, files by their name.
    // Links to directories count as directories; a recursive search does not
    // descend again into a directory it is already inside.
    void findFiles(FileSearchType type, const std::string& pattern, bool recursive, std::vector<File>& result);
    void findFiles(FileSearchType type, const std::string& pattern, bool recursive, std::vector<File>& result,
                   const std::string& directory);

    // Starts the program at this path directly (no shell) with `arguments`
    // (argv[0] is the path); an empty working directory keeps this process's.
    // Logs "Launch directory ..." and "Launch file: ..."; when the start fails,
    // also an error name and a reason, and returns false. With `wait`, returns
    // when the program has ended; its exit status is not looked at.
    bool launchApplication(std::vector<std::string> arguments, const std::string& workingDirectory, bool wait,
                           LogFile& log);

    // 40 lower-case hex characters, or "" when the path is no regular file.
    std::string getSHA1();

private:
    std::string mPath;
    DescriptorStream mStream;
};
