#include "platform/PlatformOSX.h"

#include <filesystem>
#include <system_error>

#include "file/LogFile.h"
#include "settings/Settings.h"
#include "tasks/RuntimePrograms.h"
#include "tasks/Window.h"

namespace fs = std::filesystem;

namespace {

// What a package brings anew and so replaces as a whole, relative to the
// application directory (the working directory).
const char* const kReplacedContents[] = {"runtime", "game", "launcher.jar", "Updater.app"};

// Relative to the application directory. The updater the launch entry starts is
// the one inside "Larkspire Updater.app"; the older name is kept for packages
// that still carry it.
const char* const kPrograms[] = {
    "MacOS/launcher",
    "MacOS/JavaApplicationStub",
    "Larkspire Updater/Contents/MacOS/nativeUpdater",
    "Larkspire Updater.app/Contents/MacOS/nativeUpdater",
};

// Inside the bundle, beside its "Contents", so the moves below stay on one file system.
const char* const kStagingName = ".larkspireUpdate_tmp";
// The new launcher program waits here until everything else is in place.
const char* const kHeldLauncherName = ".larkspireUpdate_launcher";
// Relative to the application directory: the program whose digest tells the
// next start whether an update is due.
const char* const kLauncherProgram = "MacOS/launcher";

// Puts `source` where `target` is. A file or link over a file or link is
// replaced in one rename, so an interruption leaves the old one or the new one
// and never neither (the updater's own program is replaced this way too).
bool replaceWith(const fs::path& source, const fs::path& target)
{
    std::error_code ignored;
    const fs::file_status targetStatus = fs::symlink_status(target, ignored);
    if (fs::exists(targetStatus) && !fs::is_directory(targetStatus) &&
        !fs::is_directory(fs::symlink_status(source, ignored))) {
        std::error_code error;
        fs::rename(source, target, error);
        return !error;
    }
    if (fs::exists(targetStatus)) {
        File(target.string()).remove();
    }
    return File(source.string()).move(target.string());
}

// Moves everything below `from` to the same place below `to`: entries missing
// there are moved whole, directories on both sides are merged, anything else
// replaces what stood there. False when an entry could not be moved.
bool mergeInto(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    bool complete = true;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        std::error_code ignored;
        const bool bothDirectories = fs::is_directory(fs::symlink_status(target, ignored)) && it->is_directory(ignored);
        if (bothDirectories) {
            complete = mergeInto(source, target) && complete;
            continue;
        }
        complete = replaceWith(source, target) && complete;
    }
    return complete && !error;
}

} // namespace

void PlatformOSX::unpackUpdater(const File& archive, Settings& settings, Window& window)
{
    window.setProgress(100);
    window.setText("Setting up runtime");
    window.setSubText("");
    window.setIndeterminate(true);

    // From the settings as they are now, before the package changes anything.
    const File runtimeDir(getJavaDir(settings.mUseJdk, settings.mIs64Bit, "."), settings.mJavaVersion);

    // Entries are relative to the bundle, the application directory's parent.
    const std::string bundleDir = settings.mAppDirectory + "/..";
    const File staging(bundleDir + "/" + kStagingName);
    const File heldLauncher(bundleDir + "/" + kHeldLauncherName);
    staging.remove();
    heldLauncher.remove();
    if (unpackZip(archive.getPath(), staging.getPath())) {
        // The launcher goes in last: an update cut short before that leaves the
        // old launcher, whose digest makes the next start update again.
        const fs::path appDirName = fs::path(settings.mAppDirectory).filename();
        const fs::path stagedLauncher = fs::path(staging.getPath()) / appDirName / kLauncherProgram;
        // Programs are executable before they take the old ones' places: an
        // interruption must not leave a launcher or updater that cannot start.
        const File stagedAppDir((fs::path(staging.getPath()) / appDirName).string());
        for (const char* program : kPrograms) {
            File(stagedAppDir, program).setExecutableFlag();
        }
        std::error_code noLauncher;
        fs::rename(stagedLauncher, heldLauncher.getPath(), noLauncher);
        for (const char* name : kReplacedContents) {
            const File old(name);
            if (old.exist()) {
                old.remove();
            }
        }
        bool complete = mergeInto(staging.getPath(), bundleDir);
        if (!noLauncher) {
            complete = replaceWith(heldLauncher.getPath(), fs::path(settings.mAppDirectory) / kLauncherProgram) &&
                       complete;
        }
        if (!complete) {
            mLog << "Could not move every part of the update into place" << std::endl;
        }
    } else {
        mLog << "Update not unpacked, keeping the installed application" << std::endl;
    }
    staging.remove();
    heldLauncher.remove();

    RuntimePrograms::makeExecutable(runtimeDir, mLog);
    archive.remove();
    const File appDir(settings.mAppDirectory);
    for (const char* program : kPrograms) {
        File(appDir, program).setExecutableFlag();
    }
}
