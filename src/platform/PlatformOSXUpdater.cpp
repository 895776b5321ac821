#include "platform/PlatformOSX.h"

#include <filesystem>
#include <system_error>

#include "archive/ZipUnpacker.h"
#include "file/LogFile.h"
#include "platform/RuntimePrograms.h"
#include "settings/Settings.h"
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
// Old contents wait here, beside "Contents", while their replacements move in.
// Relative to the application directory, like the replaced contents.
const char* const kSetAsideDir = "../.larkspireUpdate_old";
// Relative to the application directory: the program whose digest tells the
// next start whether an update is due.
const char* const kLauncherProgram = "MacOS/launcher";

File setAsidePlace(const std::string& name)
{
    return File(std::string(kSetAsideDir) + "/" + name);
}

bool existsAsEntry(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool isRealDirectory(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

// Puts `source` where `target` is. A file or link over a file or link takes one
// rename. Otherwise the old entry is renamed to `aside` first and the new one
// renamed in; should that fail, the old one goes back. Either way an
// interruption leaves the old entry at `target` or at `aside`, or the new one
// at `target`, and never a half of either.
bool replaceWith(const fs::path& source, const fs::path& target, const File& aside)
{
    const bool targetExists = existsAsEntry(target);
    if (targetExists && !isRealDirectory(target) && !isRealDirectory(source)) {
        return File(source.string()).moveReplacing(target.string());
    }
    if (targetExists && !File(target.string()).move(aside.getPath())) {
        return false;
    }
    if (File(source.string()).move(target.string())) {
        return true;
    }
    if (targetExists) {
        File(aside.getPath()).move(target.string());
    }
    return false;
}

// Moves everything below `from` to the same place below `to`: entries missing
// there are moved whole, directories on both sides are merged, anything else
// replaces what stood there (set aside under a number). False when an entry
// could not be moved.
bool mergeInto(const fs::path& from, const fs::path& to, int& setAsideCount)
{
    std::error_code error;
    bool complete = true;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        if (isRealDirectory(target) && isRealDirectory(source)) {
            complete = mergeInto(source, target, setAsideCount) && complete;
            continue;
        }
        complete = replaceWith(source, target, setAsidePlace(std::to_string(++setAsideCount))) && complete;
    }
    return complete && !error;
}

// The contents a package brings anew replace the old ones whole; those it
// does not bring go (renamed aside, removed with the set-aside directory).
bool replaceContents(const fs::path& stagedAppDir)
{
    bool complete = true;
    for (const char* name : kReplacedContents) {
        const fs::path staged = stagedAppDir / name;
        if (existsAsEntry(staged)) {
            complete = replaceWith(staged, name, setAsidePlace(name)) && complete;
        } else if (existsAsEntry(name) && !File(name).move(setAsidePlace(name).getPath())) {
            File(name).remove();
        }
    }
    return complete;
}

// The order keeps the bundle startable at every instant, offline too: the
// launcher stays old until everything else is in; each file is replaced in
// one rename; each replaced directory ("runtime" above all) is either in
// place or set aside whole, and a runtime left set aside by a kill is put back
// by the next start's lookup (getLatestJava). Staging and set-aside copies go
// before the launcher comes in: once its digest is current no updater runs to
// clear them. An incomplete move keeps the old launcher, so the next online
// start updates again.
bool moveStagedIntoPlace(const File& staging, const File& heldLauncher, const std::string& bundleDir,
                         const std::string& appDirectory, LogFile& log)
{
    const fs::path stagedAppDir = fs::path(staging.getPath()) / fs::path(appDirectory).filename();
    // Programs are executable before they take the old ones' places.
    for (const char* program : kPrograms) {
        File(File(stagedAppDir.string()), program).setExecutableFlag();
    }
    std::error_code noLauncher;
    fs::rename(stagedAppDir / kLauncherProgram, heldLauncher.getPath(), noLauncher);
    File(kSetAsideDir).mkDirs();
    int setAsideCount = 0;
    bool complete = replaceContents(stagedAppDir);
    complete = mergeInto(staging.getPath(), bundleDir, setAsideCount) && complete;
    File(kSetAsideDir).remove();
    staging.remove();
    if (!complete) {
        log << "Could not move every part of the update into place" << std::endl;
        log << "Keeping the installed launcher, so that the next start updates again" << std::endl;
        return false;
    }
    return noLauncher || File(heldLauncher).moveReplacing((fs::path(appDirectory) / kLauncherProgram).string());
}

} // namespace

void PlatformOSX::unpackUpdater(const File& archive, Settings& settings, Window& window)
{
    window.showBusy("Setting up runtime");

    // From the settings as they are now, before the package changes anything.
    const File runtimeDir(getJavaDir(settings.mUseJdk, settings.mIs64Bit, "."), settings.mJavaVersion);

    // Entries are relative to the bundle, the application directory's parent.
    const std::string bundleDir = settings.mAppDirectory + "/..";
    const File staging(bundleDir + "/" + kStagingName);
    const File heldLauncher(bundleDir + "/" + kHeldLauncherName);
    // Leftovers of an update cut short. A runtime it had set aside is back in
    // place already: the settings' lookup of the installed runtime saw to that.
    staging.remove();
    heldLauncher.remove();
    File(kSetAsideDir).remove();
    // What the package holds unchanged is taken from the installed bundle (hard
    // links into staging) instead of inflated: an update costs what changed.
    ZipUnpacker::Options options;
    options.reuseFrom = bundleDir;
    const bool unpacked = ZipUnpacker::unpackFile(archive, staging, options, mLog);
    // Gone before anything moves: nothing may be left once the launcher is in.
    archive.remove();
    if (unpacked) {
        moveStagedIntoPlace(staging, heldLauncher, bundleDir, settings.mAppDirectory, mLog);
    } else {
        mLog << "Update not unpacked, keeping the installed application" << std::endl;
    }
    staging.remove();
    heldLauncher.remove();

    RuntimePrograms::makeExecutable(runtimeDir, mLog);
    const File appDir(settings.mAppDirectory);
    for (const char* program : kPrograms) {
        File(appDir, program).setExecutableFlag();
    }
}

std::string PlatformOSX::getLatestJava(bool jdk, bool x64, const std::string& unused)
{
    // An update killed between setting the old runtime aside and moving the new
    // one in left no runtime in place: the old one goes back.
    const File aside = setAsidePlace("runtime");
    if (!existsAsEntry("runtime") && aside.isDirectory() && File(aside).move("runtime")) {
        mLog << "Put back the runtime an interrupted update had set aside" << std::endl;
    }
    return PlatformCommon::getLatestJava(jdk, x64, unused);
}
