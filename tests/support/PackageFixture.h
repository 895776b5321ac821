#pragma once

// Native packages made by Python's zipfile with files (stored or deflated,
// with their mode), directories and links, Python's own extraction of them,
// and a listing of an extracted tree that shows kinds, modes and link texts.

#include <map>
#include <string>
#include <vector>

#include "support/FixtureTools.h"

struct PackageFixtureEntry {
    enum Kind { File, Directory, Link };

    Kind kind = File;
    std::string name; // a directory's without its trailing '/'
    std::string data; // a link's text
    bool deflated = true;
    unsigned mode = 0644;
};

class PackageFixture {
public:
    // With `dataDescriptors`, zipfile writes to an unseekable stream, so the
    // CRC and sizes of each entry follow its data.
    static ToolResult make(const std::string& archive, const std::vector<PackageFixtureEntry>& entries,
                           bool dataDescriptors);
    // zipfile's data for every entry, written below `directory` as an
    // installation holds it: files 0755 when any execute bit is set, else
    // 0644; directories 0755; links as symbolic links.
    static ToolResult extract(const std::string& archive, const std::string& directory);
    // Relative path -> "file <mode> <content>", "directory <mode>" or
    // "link <text>", links never followed.
    static std::map<std::string, std::string> listing(const std::string& directory);
    // The bytes [first, first + length) of a file.
    static std::string readRange(const std::string& path, unsigned long long first, unsigned long long length);
};
