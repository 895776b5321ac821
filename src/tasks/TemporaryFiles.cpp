#include "tasks/TemporaryFiles.h"

#include "file/File.h"

namespace {

const std::string kLzmaEnding = ".lzma";

bool endsWithLzma(const std::string& path)
{
    return path.size() >= kLzmaEnding.size() &&
           path.compare(path.size() - kLzmaEnding.size(), kLzmaEnding.size(), kLzmaEnding) == 0;
}

// The path without its ".lzma" ending; a path without one as it is.
std::string withoutLzma(const std::string& path)
{
    return endsWithLzma(path) ? path.substr(0, path.size() - kLzmaEnding.size()) : path;
}

} // namespace

std::string TemporaryFiles::nativePackage(const File& tmpDir)
{
    return tmpDir.getPath() + "/tmpLauncher.tmp";
}

std::string TemporaryFiles::runtimeDownload(const File& tmpDir)
{
    return File(tmpDir, "/_tmpJava").getPath() + kLzmaEnding;
}

std::string TemporaryFiles::launcherDownload(const File& launcherDir)
{
    // No separator: the base "launcher" and "tmp.jar.lzma" make one name.
    return File(launcherDir, "launcher").getPath() + "tmp.jar" + kLzmaEnding;
}

std::string TemporaryFiles::runtimeZip(const std::string& runtimeDownload)
{
    return withoutLzma(runtimeDownload) + ".zip";
}

std::string TemporaryFiles::launcherJar(const std::string& launcherDownload)
{
    return endsWithLzma(launcherDownload) ? withoutLzma(launcherDownload) : launcherDownload + ".jar";
}
