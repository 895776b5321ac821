#pragma once

// A bundle's Info.plist as the publisher's tool writes and reads it, through
// libplist; it reads with the launcher's own PropertyListFile, so the XML and
// the binary forms both read. Failures: write() returns false; readString()
// returns "" for a missing or unreadable file, a missing key and a value that
// is no string.

#include <string>
#include <utility>
#include <vector>

class PlistFile {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // An XML property list holding one dictionary of string values.
    static bool write(const std::string& path, const Entries& entries);
    static std::string readString(const std::string& path, const std::string& key);
    // The same for a property list's bytes (one read out of an archive).
    static std::string stringIn(const std::string& data, const std::string& key);
};
