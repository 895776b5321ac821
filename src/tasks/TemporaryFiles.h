#pragma once

// The temporary files of an update, each named here once: where a download
// lands, and what its installation unpacks it to beside it. The check task
// names the download and hands that path to the download and to the task that
// installs it. The names on disk never change: the clean-up of leftovers and
// files kept from earlier runs rely on them. Nothing here fails or touches the disk.

#include <string>

class File;

class TemporaryFiles {
public:
    // "tmpLauncher.tmp" in the temporary directory.
    static std::string nativePackage(const File& tmpDir);
    // "_tmpJava.lzma" in the temporary directory. The join keeps the slash of
    // "/_tmpJava", so the seam reads "//".
    static std::string runtimeDownload(const File& tmpDir);
    // "launchertmp.jar.lzma" in the launcher directory.
    static std::string launcherDownload(const File& launcherDir);

    // The ZIP inside a runtime download: "_tmpJava.zip" for "_tmpJava.lzma".
    static std::string runtimeZip(const std::string& runtimeDownload);
    // The jar inside a launcher download: "launchertmp.jar" for
    // "launchertmp.jar.lzma". A download of another ending gets ".jar"
    // appended, so the jar never takes the download's own name.
    static std::string launcherJar(const std::string& launcherDownload);
};
