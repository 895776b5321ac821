#pragma once

// The publisher's identity of the application bundle, read from its
// Contents/Info.plist (XML or binary, by libplist). Each key that is missing,
// or that holds no string, leaves its default; a file that cannot be read or
// parsed leaves all of them. LKPublicKey has no default: only a readable file
// without the key makes the product unsigned; a file that cannot be read, or
// a key that is mistyped, empty or malformed, trusts no manifest. Nothing here
// fails: what went wrong is kept and written to the log by report(), in the
// runtime report.
//
// Both programs read the application bundle's Info.plist: the launcher its
// own Contents, the updater the directory "--nativeStartupPath" names (the
// outer bundle's Contents, not the updater's own bundle), so the two always
// agree on the name, the manifest address and the key.

#include <string>
#include <vector>

#include "file/PropertyListFile.h"
#include "settings/ManifestKeys.h"

class LogFile;

class BundleInfo {
public:
    static const char* const kDefaultName;
    static const char* const kDefaultManifestUrl;
    static const char* const kDefaultMainClass;
    static const char* const kDefaultDataFolder;

    // The defaults, as with no Info.plist at all.
    BundleInfo();
    static BundleInfo read(const std::string& plistPath);

    // One line for a file that was missing or unreadable, one per key of the
    // wrong type, one for a data folder name that was refused.
    void report(LogFile& log) const;

    // Whether `name` may name the data folder: one plain path component (not
    // empty, no "/", no NUL, not "." or "..", at most 255 bytes), so that the
    // folder can never lie outside the application support folder.
    static bool isPlainFolderName(const std::string& name);

    std::string mName;
    std::string mManifestUrl;
    std::string mMainClass;
    // The publisher's keys from LKPublicKey (see ManifestKeys).
    ManifestKeys mManifestKeys;
    // The data folder's name in the application support folder (LKDataFolder):
    // two products on one machine keep their jar, logs and records apart.
    // Always a plain folder name; a value that is none leaves the default.
    std::string mDataFolder;

private:
    std::string mPath;
    PropertyListFile::State mFileState;
    std::vector<std::string> mMistypedKeys;
    std::string mRefusedDataFolder; // the LKDataFolder string that was no plain folder name
    bool mDataFolderRefused = false;
};
