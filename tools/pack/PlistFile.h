#pragma once

// A bundle's Info.plist as the publisher's tool writes and reads it, through
// libplist; it reads with the launcher's own PropertyListFile, so the XML and
// the binary forms both read. Failures: write() returns false; readString()
// returns "" for a missing or unreadable file, a missing key and a value that
// is no string; readStrings() says which of these it met.

#include <string>
#include <utility>
#include <vector>

#include "file/PropertyListFile.h"

class PlistFile {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;
    using Arrays = std::vector<std::pair<std::string, std::vector<std::string>>>;
    using Booleans = std::vector<std::pair<std::string, bool>>;

    // An XML property list holding one dictionary: string values, then
    // arrays of strings, then booleans.
    static bool write(const std::string& path, const Entries& entries, const Arrays& arrays = {},
                      const Booleans& booleans = {});
    static std::string readString(const std::string& path, const std::string& key);
    // The same for bytes of a property list (one read out of an archive).
    static std::string stringIn(const std::string& data, const std::string& key);
    // The array of strings under `key`: Found (in `values`), Missing (also
    // when there is no file, as the launcher then has no such key either),
    // or Mistyped; an unreadable file is Mistyped too, as nothing can be
    // known of its keys.
    static PropertyListFile::Lookup readStrings(const std::string& path, const std::string& key,
                                                std::vector<std::string>& values);
    // The same for the bytes of a property list; none at all is unreadable.
    static PropertyListFile::Lookup stringsIn(const std::string& data, const std::string& key,
                                              std::vector<std::string>& values);
};
