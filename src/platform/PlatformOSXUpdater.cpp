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
        const fs::file_status targetStatus = fs::symlink_status(target, ignored);
        const bool bothDirectories = fs::is_directory(targetStatus) && it->is_directory(ignored);
        if (bothDirectories) {
            complete = mergeInto(source, target) && complete;
            continue;
        }
        if (fs::exists(targetStatus)) {
            File(target.string()).remove();
        }
        complete = File(source.string()).move(target.string()) && complete;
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
    staging.remove();
    if (unpackZip(archive.getPath(), staging.getPath())) {
        for (const char* name : kReplacedContents) {
            const File old(name);
            if (old.exist()) {
                old.remove();
            }
        }
        if (!mergeInto(staging.getPath(), bundleDir)) {
            mLog << "Could not move every part of the update into place" << std::endl;
        }
    } else {
        mLog << "Update not unpacked, keeping the installed application" << std::endl;
    }
    staging.remove();

    RuntimePrograms::makeExecutable(runtimeDir, mLog);
    archive.remove();
    const File appDir(settings.mAppDirectory);
    for (const char* program : kPrograms) {
        File(appDir, program).setExecutableFlag();
    }
}
