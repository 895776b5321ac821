#pragma once

// What the whole-program scenarios start from: the bundle exactly as
// `cmake --install` lays it out (both executables and a jlink runtime), and a
// release made from that bundle and the recording test jar with
// `larkspire-pack release`. Both are made once per build (see BuildCache); the
// release's URLs then start with placeholderBase, which each scenario replaces
// by its own server's address when it serves the manifest.

#include <string>

struct InstalledRelease {
    std::string bundle;         // .../Larkspire.app
    std::string releaseDir;     // launcher.json and the files it names
    std::string runtimeVersion; // the bundle's runtime version directory
    std::string jar;            // the jar the release carries
    std::string nativeFile;     // the native package's file name in releaseDir (it holds its digest)
    std::string jarFile;        // the compressed jar's file name in releaseDir
};

class BundleFixture {
public:
    static const char* placeholderBase() { return "https://release.invalid/lk"; }
    // Empty members when something could not be made.
    static const InstalledRelease& release();
};
