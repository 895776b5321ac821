#include "platform/PlatformOSX.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/ZipUnpacker.h"
#include "file/LogFile.h"
#include "os/LinkFreePath.h"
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

// One entry moved into place, and how to take it back out.
struct Move {
    fs::path target;    // where the entry went, or where the old one stood
    fs::path source;    // where it came from in staging; empty when the old one only went aside
    std::string aside;  // where the old entry waits; empty when there was none
    bool oneRename;     // a file over a file: the old one, linked aside, goes back over it
};

// Puts the old entry where it stood and the new one back where it came from.
bool undo(const Move& move)
{
    if (move.oneRename) {
        return File(move.aside).moveReplacing(move.target.string());
    }
    if (!move.source.empty() && !File(move.target.string()).move(move.source.string())) {
        return false;
    }
    return move.aside.empty() || File(move.aside).move(move.target.string());
}

// Undoes the moves, the last first; false when one could not be undone (the
// others are undone all the same).
bool undoAll(const std::vector<Move>& moves)
{
    bool complete = true;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        complete = undo(*move) && complete;
    }
    return complete;
}

// A second name for the file or link at `path`, so that it survives being
// replaced; a copy where no link can be made.
bool keepAside(const fs::path& path, const File& aside)
{
    std::error_code error;
    fs::create_hard_link(path, aside.getPath(), error);
    if (!error) {
        return true;
    }
    fs::copy(path, aside.getPath(), fs::copy_options::copy_symlinks, error);
    return !error;
}

// Puts `source` where `target` is, and notes how to undo it. A file or link
// over a file or link takes one rename, the old one kept at `aside` by a
// second name. Otherwise the old entry is renamed to `aside` first and the
// new one renamed in. Either way an interruption leaves the old entry at
// `target` or at `aside`, or the new one at `target`, and never a half of
// either. False, with nothing changed, when a step fails.
bool replaceWith(const fs::path& source, const fs::path& target, const File& aside, std::vector<Move>& moves)
{
    const bool targetExists = existsAsEntry(target);
    if (targetExists && !isRealDirectory(target) && !isRealDirectory(source)) {
        if (!keepAside(target, aside)) {
            return false;
        }
        if (!File(source.string()).moveReplacing(target.string())) {
            aside.remove();
            return false;
        }
        moves.push_back({target, source, aside.getPath(), true});
        return true;
    }
    if (targetExists && !File(target.string()).move(aside.getPath())) {
        return false;
    }
    if (File(source.string()).move(target.string())) {
        moves.push_back({target, source, targetExists ? aside.getPath() : "", false});
        return true;
    }
    if (targetExists && !File(aside.getPath()).move(target.string())) {
        // Still aside: undone with the rest.
        moves.push_back({target, fs::path(), aside.getPath(), false});
    }
    return false;
}

// Moves everything below `from` to the same place below `to`: entries missing
// there are moved whole, directories on both sides are merged, anything else
// replaces what stood there (set aside under a number). Stops at the first
// entry that could not be moved, and then returns false.
bool mergeInto(const fs::path& from, const fs::path& to, int& setAsideCount, std::vector<Move>& moves)
{
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const bool moved = isRealDirectory(target) && isRealDirectory(source)
                               ? mergeInto(source, target, setAsideCount, moves)
                               : replaceWith(source, target, setAsidePlace(std::to_string(++setAsideCount)), moves);
        if (!moved) {
            return false;
        }
    }
    return !error;
}

// Whether the entry at `path` below the bundle is still what the release
// before installed there: reached through no link, of the same kind, and a
// directory only once it is empty (what else it holds was never installed).
bool isInstalledEntry(const std::string& bundleDir, const BundleIndex::Entry& entry)
{
    struct stat info;
    if (!BundleIndex::isIndexPath(entry.path) || !LinkFreePath::statBelow(bundleDir, entry.path, info)) {
        return false;
    }
    switch (entry.kind) {
    case BundleIndex::Kind::File:
        return S_ISREG(info.st_mode);
    case BundleIndex::Kind::Link:
        return S_ISLNK(info.st_mode);
    case BundleIndex::Kind::Directory: {
        std::error_code error;
        return S_ISDIR(info.st_mode) && fs::is_empty(bundleDir + "/" + entry.path, error) && !error;
    }
    }
    return false;
}

// What the release before installed and the new one lacks goes aside like a
// replaced entry, so that a failed swap puts it back; the deepest first, so a
// directory is looked at once its dropped entries are gone. Anything else is
// never touched, nor the launcher program (`launcherPath`, relative to the
// bundle): a package without one keeps the installed launcher, whose digest
// the next start compares. Stops at the first that could not be moved, and
// then returns false.
bool setAsideDropped(const std::vector<BundleIndex::Entry>& dropped, const std::string& bundleDir,
                     const std::string& launcherPath, int& setAsideCount, std::vector<Move>& moves, LogFile& log)
{
    std::vector<const BundleIndex::Entry*> deepestFirst;
    for (const BundleIndex::Entry& entry : dropped) {
        deepestFirst.push_back(&entry);
    }
    // A path sorts after every path it is the directory of.
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const BundleIndex::Entry* a, const BundleIndex::Entry* b) { return a->path > b->path; });
    for (const BundleIndex::Entry* entry : deepestFirst) {
        if (entry->path == launcherPath || !isInstalledEntry(bundleDir, *entry)) {
            continue;
        }
        const std::string target = bundleDir + "/" + entry->path;
        const File aside = setAsidePlace(std::to_string(++setAsideCount));
        if (!File(target).move(aside.getPath())) {
            return false;
        }
        moves.push_back({target, fs::path(), aside.getPath(), false});
        log << "Removing " << entry->path << ": the new release does not bring it" << std::endl;
    }
    return true;
}

// The contents a package brings anew replace the old ones whole; those it
// does not bring go (renamed aside, removed with the set-aside directory).
// Stops at the first that could not be moved, and then returns false.
bool replaceContents(const fs::path& stagedAppDir, std::vector<Move>& moves)
{
    for (const char* name : kReplacedContents) {
        const fs::path staged = stagedAppDir / name;
        if (existsAsEntry(staged)) {
            if (!replaceWith(staged, name, setAsidePlace(name), moves)) {
                return false;
            }
        } else if (existsAsEntry(name)) {
            if (!File(name).move(setAsidePlace(name).getPath())) {
                return false;
            }
            moves.push_back({name, fs::path(), setAsidePlace(name).getPath(), false});
        }
    }
    return true;
}

// The launcher the bundle will have, the new one or else the installed one,
// must be the one the manifest names: its digest is what the next start
// compares, and a package may hold a launcher entry twice (the last one is
// what the unpack leaves) or a launcher the manifest does not name.
bool isNamedLauncher(File launcher, const std::string& launcherSha1, LogFile& log)
{
    const std::string digest = launcher.getSHA1();
    if (digest == launcherSha1) {
        return true;
    }
    log << "The new launcher's digest " << digest << " is not the one the manifest names, " << launcherSha1
        << std::endl;
    return false;
}

// The order keeps the bundle startable at every instant, offline too: the
// launcher stays old until everything else is in; each file is replaced in
// one rename; each replaced directory ("runtime" above all) is either in
// place or set aside whole, and a runtime left set aside by a kill is put back
// by the next start's lookup (getLatestJava). Staging and set-aside copies go
// before the launcher comes in: once its digest is current no updater runs to
// clear them. A move that fails takes back every move before it, so the
// bundle is as it was, with the old launcher: the next online start updates
// again. Past the removal of the set-aside copies nothing can be taken back:
// a launcher that cannot move in then stays old beside the new parts.
bool moveStagedIntoPlace(const File& staging, const File& heldLauncher, const std::string& bundleDir,
                         const std::string& appDirectory, const std::string& launcherSha1,
                         const std::vector<BundleIndex::Entry>& dropped, LogFile& log)
{
    const fs::path stagedAppDir = fs::path(staging.getPath()) / fs::path(appDirectory).filename();
    // Programs are executable before they take the old ones' places.
    for (const char* program : kPrograms) {
        File(File(stagedAppDir.string()), program).setExecutableFlag();
    }
    File stagedLauncher((stagedAppDir / kLauncherProgram).string());
    const bool hasLauncher = existsAsEntry(stagedLauncher.getPath());
    File(kSetAsideDir).mkDirs();
    std::vector<Move> moves;
    int setAsideCount = 0;
    const File installedLauncher((fs::path(appDirectory) / kLauncherProgram).string());
    const bool complete = (!hasLauncher || stagedLauncher.move(heldLauncher.getPath())) &&
                          isNamedLauncher(hasLauncher ? heldLauncher : installedLauncher, launcherSha1, log) &&
                          setAsideDropped(dropped, bundleDir,
                                          (fs::path(appDirectory).filename() / kLauncherProgram).generic_string(),
                                          setAsideCount, moves, log) &&
                          replaceContents(stagedAppDir, moves) &&
                          mergeInto(staging.getPath(), bundleDir, setAsideCount, moves);
    if (!complete) {
        log << "Could not move every part of the update into place" << std::endl;
        if (undoAll(moves)) {
            log << "Put back the installed application" << std::endl;
            File(kSetAsideDir).remove();
        } else {
            // What could not go back stays aside, where a runtime is found again.
            log << "Could not put back every part of the installed application" << std::endl;
        }
        staging.remove();
        log << "Keeping the installed launcher, so that the next start updates again" << std::endl;
        return false;
    }
    File(kSetAsideDir).remove();
    staging.remove();
    if (hasLauncher && !File(heldLauncher).moveReplacing(installedLauncher.getPath())) {
        log << "Could not move the new launcher into place" << std::endl;
        log << "Keeping the installed launcher, so that the next start updates again" << std::endl;
        return false;
    }
    return true;
}

} // namespace

void PlatformOSX::unpackUpdater(const File& archive, const std::string& launcherSha1,
                                const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window)
{
    const std::string bundleDir = settings.mAppDirectory + "/..";
    const auto unpack = [&](const std::string& stagingDir) {
        // What the package holds unchanged is taken from the installed bundle (hard
        // links into staging) instead of inflated: an update costs what changed.
        ZipUnpacker::Options options;
        options.reuseFrom = bundleDir;
        const bool unpacked = ZipUnpacker::unpackFile(archive, File(stagingDir), options, mLog);
        // Gone before anything moves: nothing may be left once the launcher is in.
        archive.remove();
        if (!unpacked) {
            mLog << "Update not unpacked, keeping the installed application" << std::endl;
        }
        return unpacked;
    };
    installStaged(unpack, launcherSha1, dropped, settings, window);
}

void PlatformOSX::installStaged(const StageEntries& stage, const std::string& launcherSha1,
                                const std::vector<BundleIndex::Entry>& dropped, Settings& settings, Window& window)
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
    if (stage(staging.getPath())) {
        moveStagedIntoPlace(staging, heldLauncher, bundleDir, settings.mAppDirectory, launcherSha1, dropped, mLog);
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
    if (!mLeaveSetAsideRuntime && !existsAsEntry("runtime") && aside.isDirectory() && File(aside).move("runtime")) {
        mLog << "Put back the runtime an interrupted update had set aside" << std::endl;
    }
    return PlatformCommon::getLatestJava(jdk, x64, unused);
}
