#include "platform/PlatformCommon.h"

#include <ostream>
#include <vector>

#include "file/LogFile.h"
#include "file/StringUtilities.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "tasks/Window.h"

namespace {

// Interim copies of FindFilesPatterns' values until the file layer's header lands.
const std::string kAllFiles = "self LIKE '*'";
const std::string kFilesContainingTmp = "self LIKE '*tmp*'";
const std::string kFilesSuffixedWith_tmp = "self ENDSWITH '_tmp'";

// The last piece of a path split at "/": the entry's own name.
std::string lastPathPiece(const std::string& path)
{
    const std::vector<std::string> pieces = StringUtilities::split(path, '/');
    return pieces.empty() ? "" : pieces.back();
}

std::vector<File> entriesOf(File directory, File::FileSearchType type, const std::string& pattern)
{
    std::vector<File> entries;
    directory.findFiles(type, pattern, false, entries);
    return entries;
}

} // namespace

PlatformCommon::PlatformCommon(LogFile& log)
    : mLog(log)
{
}

PlatformCommon::~PlatformCommon() = default;

File PlatformCommon::getJavaDir(bool jdk, bool x64, const std::string& base)
{
    const std::string prefix = jdk ? "jdk-" : "jre-";
    const std::string suffix = x64 ? "x64" : "x32";
    return File(base + "/runtime/" + prefix + suffix);
}

std::string PlatformCommon::getLatestJava(bool jdk, bool x64, const std::string&)
{
    const std::vector<File> runtimes = entriesOf(getJavaDir(jdk, x64, "."), File::Directories, kAllFiles);
    return runtimes.empty() ? "" : lastPathPiece(runtimes.front().getPath());
}

void PlatformCommon::clearTmpFiles(Settings& settings)
{
    const File runtimeDir = getJavaDir(false, settings.mIs64Bit, ".");
    for (const File& directory : entriesOf(runtimeDir, File::Directories, kFilesSuffixedWith_tmp)) {
        directory.remove();
    }
    for (const File& file : entriesOf(runtimeDir, File::Files, kFilesContainingTmp)) {
        file.remove();
    }
}

void PlatformCommon::clearOldJREs(const std::string& currentVersion, Settings& settings)
{
    const File runtimeDir = getJavaDir(settings.mUseJdk, settings.mIs64Bit, ".");
    for (const File& runtime : entriesOf(runtimeDir, File::Directories, kAllFiles)) {
        const std::string name = lastPathPiece(runtime.getPath());
        if (name == currentVersion) {
            continue;
        }
        mLog << name << " does not match " << currentVersion << std::endl;
        runtime.remove();
    }
}

void PlatformCommon::printProxyInformation()
{
    ProxyInformation::instance.writeReport(mLog);
}

bool PlatformCommon::unpackLZMA(const std::string&, const std::string&)
{
    // Interim: the LZMA unpacker is not merged yet.
    return false;
}

bool PlatformCommon::unpackZip(const std::string&, const std::string&)
{
    // Interim: the ZIP unpacker is not merged yet.
    return false;
}

void PlatformCommon::closeWindow()
{
    std::shared_ptr<Window> released;
    mWindow.swap(released);
}

void PlatformCommon::unpackUpdater(const File&, Settings&, Window&)
{
}
