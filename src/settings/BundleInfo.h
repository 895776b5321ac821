#pragma once

// The publisher's identity of the application bundle, read from its
// Contents/Info.plist (XML or binary, by libplist). Each key that is missing,
// or that holds no value of its type, leaves its default; a file that cannot
// be read or parsed leaves all of them. Besides the product's identity it
// names how a game shipped inside the bundle starts (class path, JVM options,
// working directory, the arguments its main gets). LKPublicKey has no default: only a readable file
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
    // wrong type, one for a data folder name that was refused, one per
    // refused class path, JVM option or working directory.
    void report(LogFile& log) const;

    // Whether `name` may name the data folder: one plain path component (not
    // empty, no "/", no NUL, not "." or "..", at most 255 bytes), so that the
    // folder can never lie outside the application support folder.
    static bool isPlainFolderName(const std::string& name);
    // Whether `path` may name a place relative to the bundle (a class-path
    // entry, the working directory): not empty, not absolute, no ".."
    // component, no ':' (the class path's separator) and no NUL.
    static bool isPathInsideBundle(const std::string& path);
    // Whether a JVM option of the bundle would replace what the launcher sets
    // itself: the class path or the class-data sharing.
    static bool replacesLauncherOption(const std::string& option);

    std::string mName;
    std::string mManifestUrl;
    std::string mMainClass;
    // The publisher's keys from LKPublicKey (see ManifestKeys).
    ManifestKeys mManifestKeys;
    // The data folder's name in the application support folder (LKDataFolder):
    // two products on one machine keep their jar, logs and records apart.
    // Always a plain folder name; a value that is none leaves the default.
    std::string mDataFolder;
    // LKClassPath: the entries placed after the launcher jar, relative to the
    // bundle directory, in order. One unfit entry refuses them all: a class
    // path missing a piece would only fail later, and less clearly.
    std::vector<std::string> mClassPath;
    // LKJavaOptions: JVM options after the launcher's own, each as given;
    // those that would replace the launcher's own are left out.
    std::vector<std::string> mJavaOptions;
    // LKWorkingDirectory: the start directory relative to the bundle
    // directory, "" for none (or one refused).
    std::string mWorkingDirectory;
    // LKStripLauncherArguments: whether the game's main gets only the
    // player's own arguments.
    bool mStripLauncherArguments = false;

private:
    void readLaunchKeys(const PropertyListFile& plist);
    // The array of strings under `key`; none, with a report line, when mistyped.
    std::vector<std::string> readStrings(const PropertyListFile& plist, const std::string& key);
    void readClassPath(const PropertyListFile& plist);
    void readJavaOptions(const PropertyListFile& plist);
    void readWorkingDirectory(const PropertyListFile& plist);

    std::string mPath;
    PropertyListFile::State mFileState;
    std::vector<std::string> mMistypedKeys;
    std::string mRefusedDataFolder; // the LKDataFolder string that was no plain folder name
    bool mDataFolderRefused = false;
    // The report's lines for the launch keys that were mistyped or refused.
    std::vector<std::string> mLaunchKeyLines;
};
