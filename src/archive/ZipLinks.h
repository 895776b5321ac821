#pragma once

// The symbolic link entries of one ZIP archive (a Unix link mode in the
// external attributes, the link text as the entry's data, as `zip -y` and
// macOS runtimes store them). They are only collected while the other entries
// are written, so that no entry is ever written through a link of the archive,
// and created at the end, once every link is known: a link is made only when
// its text is relative and, following the archive's other links, stays inside
// the target directory. Failures: add() and createAll() return false after
// logging the cause.

#include <map>
#include <ostream>
#include <string>
#include <vector>

class File;
class LogFile;

class ZipLinks {
public:
    // `name` is the entry's name as stored, backslashes taken as separators.
    bool add(const std::string& name, const std::string& text, std::ostream& log);
    bool createAll(const File& targetDirectory, LogFile& log) const;

private:
    using Components = std::vector<std::string>;

    bool staysInside(const Components& location, const std::string& text) const;
    bool hasLinkAbove(const Components& location) const;

    // By normalised name; a later entry of the same name replaces the earlier.
    std::map<std::string, std::string> mTexts;
    std::vector<std::string> mOrder;
    std::map<std::string, std::string> mStoredNames;
};
