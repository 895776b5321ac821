#pragma once

// The macOS part of the platform. The operating-system facilities it uses are
// the stand-ins in platform/posix, the one folder a real macOS build replaces.
// Failures are reported by empty strings and ignored results; nothing here throws.

#include <string>
#include <vector>

#include "platform/PlatformCommon.h"
#include "platform/Facilities.h"

// The per-user application data folder: the application support folder
// followed by "/" and `folderName`, the bundle's plain data folder name
// (BundleInfo::mDataFolder). Nothing is created here.
std::string getOSXAppFolder(const std::string& folderName);
// The per-user cache folder beside it: the caches folder followed by "/" and
// `folderName`; "" when no home is known. Nothing is created here.
std::string getOSXCacheFolder(const std::string& folderName);

class PlatformOSX : public PlatformCommon {
public:
    // `dataFolderName` names the data folder (see getOSXAppFolder).
    PlatformOSX(LogFile& log, std::string dataFolderName);

    std::string getPlatformName() const override;
    std::string getAppDataFolder() override;
    // The value after the first "--nativeExecutable", else the running executable
    // with links resolved ("This is an invalid path!" when it cannot be told).
    std::string getApplicationExecutableName(const std::vector<std::string>& arguments) override;
    // The value after the first "--nativeStartupPath", else the bundle + "/Contents".
    std::string getApplicationDir(const std::vector<std::string>& arguments) override;
    // The same without a platform: the entry points need it before their log is open.
    static std::string applicationDirOf(const std::vector<std::string>& arguments);
    bool is64Compatible() override;
    void showMessageBox(std::string message, Settings& settings) override;
    // The dialog message boxes use from now on in a graphical session (the
    // updater's GTK window's); an empty one gives zenity back. Set it while no
    // message box is showing.
    void setAlertDialog(Facilities::AlertDialog dialog);
    // A failed change is ignored: relative paths then keep their old base.
    void setRunDir(const std::string& directory) override;
    std::string getOSFriendlyName() override;
    std::string getJavaExecutablePath() override;
    bool isWindows() override;
    bool isOSX() override;
    // Puts back a runtime that an interrupted update had set aside, when no
    // runtime stands in its place, then looks up the installed version as
    // every platform does. In PlatformOSXUpdater.cpp, beside the update that
    // sets it aside.
    std::string getLatestJava(bool jdk, bool x64, const std::string& unused) override;
    // From now on getLatestJava leaves a set-aside runtime where it is: an
    // updater that holds the lock may still be about to move its successor in.
    void leaveSetAsideRuntime() { mLeaveSetAsideRuntime = true; }
    bool launchBundle(const std::string& bundlePath, const std::vector<std::string>& arguments) override;
    // Installs a native launcher package (a ZIP of bundle-relative entries) over
    // the bundle that holds mAppDirectory. The package is extracted into a
    // staging directory inside the bundle first; only a complete extraction
    // replaces the old contents, a failed one is logged and changes nothing.
    // Each part is replaced by renames, the launcher program last, so a kill at
    // any point leaves a bundle that starts with old or new parts.
    // In PlatformOSXUpdater.cpp.
    void unpackUpdater(const File& archive, const std::string& launcherSha1,
                       const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window) override;
    // The same install from entries `stage` puts into the staging directory.
    void installStaged(const StageEntries& stage, const std::string& launcherSha1,
                       const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window) override;

private:
    Facilities::AlertDialog mAlertDialog;
    const std::string mDataFolderName;
    bool mLeaveSetAsideRuntime = false;
};
