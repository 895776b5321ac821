/*
 * Finds, lists and deletes the private Java runtimes, and passes unpacking and the proxy report on
 * to their own modules together with the shared log. The runtime methods get their folder from
 * getJavaDir and its contents from entriesOf. The "_tmp" ending ties them together: removeRuntime
 * gives it to a directory on its way out, getLatestJava skips names that carry it, and
 * clearTmpFiles deletes those still lying in the JRE folder.
 */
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

// Staging directories and old runtimes on their way out carry this ending:
// never a runtime to start, and the next updater's clearTmpFiles removes them.
const std::string kLeftoverEnding = "_tmp";

bool isLeftover(const std::string& name)
{
    // The length is tested first because the subtraction is unsigned: for a name shorter than four
    // characters it would wrap round, and compare would throw on a start beyond the end.
    return name.size() >= kLeftoverEnding.size() &&
           name.compare(name.size() - kLeftoverEnding.size(), kLeftoverEnding.size(), kLeftoverEnding) == 0;
}

// Renamed out of the lookup's sight first, so that a removal cut short never
// leaves a half runtime under a version's name; removed in place only when
// the rename fails.
void removeRuntime(File runtime)
{
    const File aside(runtime.getPath() + "_old" + kLeftoverEnding);
    // For a runtime "17" this is "17_old_tmp"; one left by a removal cut short could stand in the
    // way of the rename.
    aside.remove();
    // A name that already ends in "_tmp" is hidden from the lookup, so it needs no rename and is
    // removed where it is.
    if (isLeftover(lastPathPiece(runtime.getPath())) || !runtime.move(aside.getPath())) {
        runtime.remove();
        return;
    }
    aside.remove();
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
    // For example, jdk false, x64 true and base "." give "./runtime/jre-x64".
    const std::string prefix = jdk ? "jdk-" : "jre-";
    const std::string suffix = x64 ? "x64" : "x32";
    return File(base + "/runtime/" + prefix + suffix);
}

std::string PlatformCommon::getLatestJava(bool jdk, bool x64, const std::string&)
{
    for (const File& runtime : entriesOf(getJavaDir(jdk, x64, "."), File::Directories, FindFilesPatterns::mAllFiles)) {
        const std::string name = lastPathPiece(runtime.getPath());
        if (!isLeftover(name)) {
            return name;
        }
    }
    return "";
}

void PlatformCommon::clearTmpFiles(Settings& settings)
{
    const File runtimeDir = getJavaDir(false, settings.mIs64Bit, ".");
    // entriesOf has finished its list before the first removal, so deleting here cannot disturb a
    // directory walk in progress.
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
        // The match is exact, so an empty currentVersion spares nothing and every runtime in the
        // folder goes.
        if (name == currentVersion) {
            continue;
        }
        mLog << name << " does not match " << currentVersion << std::endl;
        removeRuntime(runtime);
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
    return ZipUnpacker::unpackFile(File(source), File(destination), ZipUnpacker::Options(), mLog);
}

void PlatformCommon::closeWindow()
{
    // The swap leaves mWindow null before the reference is dropped at the end of the scope, so
    // code run by the window's destruction no longer finds it here.
    std::shared_ptr<Window> released;
    mWindow.swap(released);
}

void PlatformCommon::installStaged(const StageEntries&, const std::string&, const std::vector<BundleIndex::Entry>&,
                                   Settings&, Window&)
{
}

void PlatformCommon::unpackUpdater(const File&, const std::string&, const std::vector<BundleIndex::Entry>&, Settings&,
                                   Window&)
{
}
