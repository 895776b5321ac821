#include "platform/PlatformCommon.h"

#include <ostream>
#include <vector>

#include "archive/LzmaUnpacker.h"
#include "archive/ZipUnpacker.h"
#include "file/FindFilesPatterns.h"
#include "file/LogFile.h"
#include "file/StringUtilities.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "tasks/Window.h"

namespace {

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
    const std::vector<File> runtimes = entriesOf(getJavaDir(jdk, x64, "."), File::Directories, FindFilesPatterns::mAllFiles);
    return runtimes.empty() ? "" : lastPathPiece(runtimes.front().getPath());
}

void PlatformCommon::clearTmpFiles(Settings& settings)
{
    const File runtimeDir = getJavaDir(false, settings.mIs64Bit, ".");
    for (const File& directory : entriesOf(runtimeDir, File::Directories, FindFilesPatterns::mFilesSuffixedWith_tmp)) {
        directory.remove();
    }
    for (const File& file : entriesOf(runtimeDir, File::Files, FindFilesPatterns::mFilesContainingTmp)) {
        file.remove();
    }
}

void PlatformCommon::clearOldJREs(const std::string& currentVersion, Settings& settings)
{
    const File runtimeDir = getJavaDir(settings.mUseJdk, settings.mIs64Bit, ".");
    for (const File& runtime : entriesOf(runtimeDir, File::Directories, FindFilesPatterns::mAllFiles)) {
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

bool PlatformCommon::unpackLZMA(const std::string& source, const std::string& destination)
{
    return LzmaUnpacker::unpackFile(File(source), File(destination), mLog);
}

bool PlatformCommon::unpackZip(const std::string& source, const std::string& destination)
{
    return ZipUnpacker::unpackFile(File(source), File(destination), this, mLog);
}

void PlatformCommon::closeWindow()
{
    std::shared_ptr<Window> released;
    mWindow.swap(released);
}

void PlatformCommon::unpackUpdater(const File&, Settings&, Window&)
{
}
