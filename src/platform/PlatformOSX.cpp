/*
 * Answers the platform questions for macOS from command-line options, PosixFacilities and fixed
 * values. An option naming the executable or the application directory wins over what the system
 * reports. The only state changed here is the alert dialog, which setAlertDialog stores and
 * showMessageBox hands on with each message.
 */
#include "platform/PlatformOSX.h"

#include <unistd.h>

#include <utility>

#include "file/LogFile.h"
#include "platform/posix/PosixFacilities.h"
#include "settings/Settings.h"

namespace {

// The buffer size the system is asked to fill with the executable's path.
const std::size_t kPathBufferSize = 4096;

} // namespace

std::string getOSXAppFolder(const std::string& folderName)
{
    return PosixFacilities::applicationSupportFolder() + "/" + folderName;
}

std::string getOSXCacheFolder(const std::string& folderName)
{
    const std::string caches = PosixFacilities::cachesFolder();
    // Without this test an unknown caches folder would turn "name" into "/name", a path at the
    // root of the file system.
    return caches.empty() ? "" : caches + "/" + folderName;
}

PlatformOSX::PlatformOSX(LogFile& log, std::string dataFolderName)
    : PlatformCommon(log)
    , mDataFolderName(std::move(dataFolderName))
{
}

std::string PlatformOSX::getPlatformName() const
{
    return "osx";
}

std::string PlatformOSX::getAppDataFolder()
{
    return getOSXAppFolder(mDataFolderName);
}

std::string PlatformOSX::getApplicationExecutableName(const std::vector<std::string>& arguments)
{
    std::string named;
    // A path named by the option is returned as given, without the link resolving done below.
    if (Settings::findOptionValue(arguments, "--nativeExecutable", named)) {
        PosixFacilities::systemLog("Found executable path: " + named);
        return named;
    }
    std::string path;
    if (!PosixFacilities::executablePath(path, kPathBufferSize)) {
        // Failure is this text and not "", so a caller testing for an empty result does not notice
        // it.
        return "This is an invalid path!";
    }
    // Should resolving fail, the path the system gave is still an absolute one.
    const std::string resolved = PosixFacilities::resolvedPath(path);
    const std::string result = resolved.empty() ? path : resolved;
    PosixFacilities::systemLog("Claimed it found a path: " + path + " (" + resolved + ") " +
                               std::to_string(kPathBufferSize));
    return result;
}

std::string PlatformOSX::getApplicationDir(const std::vector<std::string>& arguments)
{
    return applicationDirOf(arguments);
}

std::string PlatformOSX::applicationDirOf(const std::vector<std::string>& arguments)
{
    std::string named;
    if (Settings::findOptionValue(arguments, "--nativeStartupPath", named)) {
        return named;
    }
    return PosixFacilities::bundlePath() + "/Contents";
}

bool PlatformOSX::is64Compatible()
{
    return true;
}

void PlatformOSX::showMessageBox(std::string message, Settings& settings)
{
    // Whoever is told of a failure is also told where to read why.
    const std::string log = mLog.getPath();
    if (!log.empty()) {
        message += "\n\nThe log is " + log;
    }
    PosixFacilities::showAlert(settings.mProductName + " updater", message, "OK", mAlertDialog);
}

void PlatformOSX::setAlertDialog(Facilities::AlertDialog dialog)
{
    // No lock guards this member, which showMessageBox reads; that is why it may only change while
    // no message box is showing.
    mAlertDialog = std::move(dialog);
}

void PlatformOSX::setRunDir(const std::string& directory)
{
    // The working directory belongs to the whole process, and the runtime lookups use relative
    // paths such as "./runtime/jre-x64". This call therefore decides which installation they read
    // and clean, and has to come before them.
    if (::chdir(directory.c_str()) != 0) {
        // Ignored: relative paths keep resolving against the previous directory.
    }
}

std::string PlatformOSX::getOSFriendlyName()
{
    return "OSX " + PosixFacilities::operatingSystemVersion();
}

std::string PlatformOSX::getJavaExecutablePath()
{
    return "lib/jli/libjli.dylib";
}

bool PlatformOSX::isWindows()
{
    return false;
}

bool PlatformOSX::isOSX()
{
    return true;
}

bool PlatformOSX::launchBundle(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    return PosixFacilities::openBundle(bundlePath, arguments);
}
