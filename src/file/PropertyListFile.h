#pragma once

// A property-list file (an Info.plist) in its XML or binary form, read by
// libplist: the one reader of such files, for the bundle's identity and for the
// program a bundle starts with. Only a regular file is opened (a FIFO or a
// device would hold the read up) and only up to 1 MiB is read: an Info.plist is
// a few kilobytes. Nothing here fails loudly: state() says whether the file was
// read, and each lookup whether its key was there with its type.

#include <string>
#include <vector>

#include "file/PlistNode.h"

class PropertyListFile {
public:
    enum class State {
        Read,       // a dictionary at the top
        Missing,    // no file at the path
        Unreadable, // no regular file, too large, empty, not a property list, or no dictionary at the top
    };
    enum class Lookup { Found, Missing, Mistyped };

    static PropertyListFile read(const std::string& path);
    // The same for bytes already at hand (an Info.plist inside an archive).
    static PropertyListFile parse(const std::string& bytes);

    State state() const { return mState; }
    // The string under `key` in the top dictionary; `value` is set only when
    // it is Found. Every key is Missing from a file that was not Read.
    Lookup string(const std::string& key, std::string& value) const;
    // The array of strings under `key`: Mistyped when it is no array or any
    // element is no string; `values` is set only when it is Found.
    Lookup strings(const std::string& key, std::vector<std::string>& values) const;
    // The boolean under `key` (<true/> or <false/>).
    Lookup boolean(const std::string& key, bool& value) const;

private:
    PropertyListFile(State state, PlistNode root);
    plist_t item(const std::string& key) const;

    State mState;
    PlistNode mRoot; // the top dictionary when Read, else empty
};
