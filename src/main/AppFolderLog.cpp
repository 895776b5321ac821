#include "main/AppFolderLog.h"

#include "file/File.h"
#include "platform/PlatformOSX.h"

std::string logPathInAppFolder(const std::string& fileName)
{
    File appFolder(getOSXAppFolder());
    if (!appFolder.exist()) {
        appFolder.mkDirs();
    }
    return appFolder.getPath() + "/" + fileName;
}
