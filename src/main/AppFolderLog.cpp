/*
 * The first function reads the folder's name from the bundle's Info.plist; the second turns such a
 * name into a file path, making the folder if missing.
 */
#include "main/AppFolderLog.h"

#include "file/File.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"

std::string dataFolderNameOf(const std::vector<std::string>& arguments)
{
    return BundleInfo::read(PlatformOSX::applicationDirOf(arguments) + "/Info.plist").mDataFolder;
}

std::string logPathInAppFolder(const std::string& folderName, const std::string& fileName)
{
    File appFolder(getOSXAppFolder(folderName));
    if (!appFolder.exist()) {
        appFolder.mkDirs();
    }
    // The file itself is neither created nor checked here; opening it is left to the caller.
    return appFolder.getPath() + "/" + fileName;
}
