// The launch entry: the program the user starts from the application bundle.
// It hands over to the updater when something installed is outdated, starts
// the Java launcher in this process when everything needed is there, and
// otherwise tells the user that the download failed. Exit status: -1 when its
// own executable is not writable, the updater's when it ran on this terminal,
// 1 when the game's main ended with an exception, 0 otherwise (and whatever
// the Java host or the game's System.exit ends the process with).

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "main/AppFolderLog.h"
#include "main/ClassArchive.h"
#include "main/DelayedNotice.h"
#include "main/JavaHost.h"
#include "main/RuntimeFailureRecord.h"
#include "main/RunningUpdater.h"
#include "main/RuntimeInfo.h"
#include "main/UpdateTargets.h"
#include "main/SlowManifestRecord.h"
#include "main/UpdaterLock.h"
#include "platform/Facilities.h"
#include "platform/PlatformOSX.h"
#include "platform/RuntimePrograms.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"

namespace {

const char* const updaterBundle = "Contents/Larkspire Updater.app";
const char* const startupPathOption = "--nativeStartupPath";
const char* const repairOption = "--repair";
// How long a start waits for an updater that holds the lock to end or show progress.
const std::chrono::seconds runningUpdaterBound(60);
// What the manifest may take with the installed parts to fall back on, and
// otherwise (or after such a wait ran out).
const unsigned int shortManifestWaitMs = 5000;
const unsigned int fullManifestWaitMs = 30000;

// The updater gets the bundle, the application directory and the executable,
// then the arguments as this process received them (not as the settings
// changed them), except each "--workDir" value: the updater starts in the
// application directory, where a relative value would name another directory,
// so it gets the absolute path the settings resolved.
std::vector<std::string> updaterArguments(const std::string& bundle, const Settings& settings, int argc, char** argv)
{
    std::vector<std::string> arguments = {"--nativePath", bundle, startupPathOption, bundle + "/Contents",
                                          "--nativeExecutable", settings.mExecutable.getPath()};
    const std::vector<std::string>& resolved = *settings.getCommandLineArguments();
    for (int i = 1; i < argc; ++i) {
        const bool workDirValue = resolved[i - 1] == "--workDir";
        arguments.emplace_back(workDirValue ? resolved[i] : std::string(argv[i]));
    }
    return arguments;
}

// In a graphical session the updater program, which has GTK, shows the
// launcher's messages, so that no start of the launcher loads GTK.
bool dialogOfTheUpdater(const std::string& title, const std::string& message, const std::string& buttonTitle)
{
    return Facilities::runBundle(Facilities::bundlePath() + "/" + updaterBundle,
                                 {"--showMessage", title, message, buttonTitle}) == 0;
}

bool received(int argc, char** argv, const char* argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == argument) {
            return true;
        }
    }
    return false;
}

// "--nativePath" X "--nativeStartupPath" Y "--nativeExecutable" Z from argv[first] on.
bool handOverPrefixAt(int argc, char** argv, int first)
{
    const char* const options[] = {"--nativePath", startupPathOption, "--nativeExecutable"};
    if (argc < first + 6) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::string(argv[first + 2 * i]) != options[i]) {
            return false;
        }
    }
    return true;
}

// The updater relaunches us with its whole argument vector: its own program
// path, then the hand-over's prefix in the order updaterArguments builds it.
// Only that prefix at the start counts; an option of the same name elsewhere
// (the user's own, or another option's value) does not. A start given the
// prefix directly, without the updater's path, counts as well.
bool startedByUpdater(int argc, char** argv)
{
    if (handOverPrefixAt(argc, argv, 1)) {
        return true;
    }
    return argc > 1 && std::string(argv[1]).compare(0, 2, "--") != 0 && handOverPrefixAt(argc, argv, 2);
}

// The exit status of this start: the updater's own when it ran on our terminal.
int handOverToUpdater(Platform& platform, LogFile& log, const Settings& settings, const RunDecisions& decisions,
                      int argc, char** argv)
{
    log << "We need to update!" << std::endl;
    const std::string bundle = Facilities::bundlePath();
    std::vector<std::string> arguments = updaterArguments(bundle, settings, argc, argv);
    if (decisions.repair && !received(argc, argv, repairOption)) {
        arguments.emplace_back(repairOption);
    }
    // From a terminal the updater takes it over, and we wait, so that Ctrl-C
    // cancels the update and the prompt comes back when it is over.
    if (Facilities::inForegroundOfTerminal()) {
        const int status = Facilities::runBundleInForeground(bundle + "/" + updaterBundle, arguments);
        return status < 0 ? 0 : status;
    }
    // Not examined: a missing updater simply means nothing else happens.
    platform.launchBundle(bundle + "/" + updaterBundle, arguments);
    return 0;
}

// The runtime lies below the application directory, the current directory
// since the settings were built; its paths stay relative on purpose (the log
// shows them as such).
File runtimeHomeOf(Platform* platform, const Settings& settings)
{
    return File(platform->getJavaDir(settings.mUseJdk, settings.mIs64Bit, "."), settings.mJavaVersion);
}

File runtimeLibraryOf(Platform* platform, const Settings& settings)
{
    return File(runtimeHomeOf(platform, settings), platform->getJavaExecutablePath());
}

// A release is what the manifest names for the native package: each one is
// repaired at most once, so that a release whose own runtime cannot start is
// not downloaded at every start.
std::string releaseOf(const LauncherConfiguration& configuration)
{
    return configuration.mDownloadHash;
}

// Asked for on the command line, or a recorded runtime failure that the
// manifest's release was not yet installed again for.
bool repairDue(bool asked, const RuntimeFailureRecord& record, const LauncherConfiguration& configuration)
{
    return asked || (configuration.mLoaded && record.asksRepairOf(releaseOf(configuration)));
}

// An update hands over before the runtime is tried, and the relaunch after it
// never hands over again: a JVM library that cannot be opened is looked at now,
// so that this very update repairs it.
bool repairWithTheUpdate(Platform* platform, const Settings& settings, const RuntimeFailureRecord& record,
                         const LauncherConfiguration& configuration)
{
    return (record.repairedRelease() != releaseOf(configuration) || !record.repairInstalled()) &&
           !jvmLibraryOpens(runtimeLibraryOf(platform, settings));
}

// handOverToUpdater, remembering a repair in the record first.
int handOverFor(Platform& platform, LogFile& log, const Settings& settings, const RunDecisions& decisions,
                const RuntimeFailureRecord& record, const LauncherConfiguration& configuration, int argc,
                char** argv)
{
    if (decisions.repair) {
        record.noteRepairOf(releaseOf(configuration), runtimeHomeOf(&platform, settings).getPath());
    }
    configuration.handOverCheckedIndex();
    return handOverToUpdater(platform, log, settings, decisions, argc, argv);
}

// Makes the runtime's programs executable and runs the Java launcher, as
// loadJava does; a runtime that fails is recorded for the next start to repair.
// The game's classes come from the per-user archive when one can be offered or written.
JavaOutcome launchJava(Platform* platform, LogFile& log, Settings& settings, const RunDecisions& decisions,
                       const RuntimeFailureRecord& record, const std::string& dataFolderName)
{
    File runtimeHome = runtimeHomeOf(platform, settings);
    File runtimeLibrary = runtimeLibraryOf(platform, settings);
    if (!settings.checkValidStartDirectory(platform, decisions)) {
        return JavaOutcome::NotStarted;
    }
    RuntimePrograms::makeExecutable(runtimeHome, log, "Running java from: " + runtimeHome.getPath());
    JavaLaunch launch = javaLaunchOf(settings);
    launch.failureRecord = &record;
    std::vector<std::string> classPath = {launch.launcherJar};
    classPath.insert(classPath.end(), launch.classPath.begin(), launch.classPath.end());
    ClassArchive archive(ClassArchive::archiveFolderOf(dataFolderName), ClassArchive::cacheFolderOf(dataFolderName),
                         runtimeHome.getPath(), classPath, log, launch.javaOptions);
    archive.prepare();
    classPath = archive.classPathEntries();
    launch.launcherJar = classPath.front();
    launch.classPath.assign(classPath.begin() + 1, classPath.end());
    launch.classArchive = &archive;
    return loadJava(runtimeLibrary, runtimeHome, log, launch);
}

// Where the player sees it, and in the log.
void tell(LogFile& log, const std::string& line)
{
    log << line << std::endl;
    std::cerr << line << std::endl;
}

// A running updater starts the game itself when it is done, and shows its
// window meanwhile. True when this start ends here: that updater ended, or
// shows progress, within the bound (or cannot be watched: then as ever).
bool leftToTheRunningUpdater(LogFile& log, const std::string& dataFolderName)
{
    const RunningUpdater updater(UpdaterLock::defaultPath(dataFolderName),
                                 logPathInAppFolder(dataFolderName, "nativeupdaterlog.txt"));
    const RunningUpdater::Outcome outcome = updater.await(runningUpdaterBound, [&log] {
        log << "An update is running; waiting up to 60 s for it to end or show progress" << std::endl;
    });
    if (outcome == RunningUpdater::Outcome::Silent) {
        return false;
    }
    tell(log, "An update is running; it starts the game when it is done");
    return true;
}

// The updater holding the lock showed no progress for the whole bound (stopped,
// or hung): the installed version starts if it can, without a manifest and
// without touching the installation, for that updater may yet go on. Its
// set-aside runtime, above all, stays where it is.
int startBesideAStalledUpdate(PlatformOSX& platform, LogFile& log, std::vector<std::string>& arguments,
                              const std::string& dataFolderName)
{
    platform.leaveSetAsideRuntime();
    RunDecisions decisions;
    Settings settings(&platform, arguments, &decisions);
    printRuntimeInfo(&platform, log, settings);
    if (!LauncherConfiguration::installedPartsSuffice(settings)) {
        tell(log, "The running update has shown no progress for 60 s, and the installed version cannot start");
        platform.showMessageBox(settings.getStringFromGame("An update of <game> is running, but it has shown no "
                                                           "progress for a minute. Please try again later."),
                                settings);
        return 0;
    }
    tell(log, "The running update has shown no progress for 60 s; starting the installed version");
    return exitStatusOf(launchJava(&platform, log, settings, decisions, RuntimeFailureRecord::inAppFolder(dataFolderName),
                                   dataFolderName));
}

// With something to start, a slow server must not hold the start for long; a
// first start has nothing else to do, but still gives up in time. A server
// that was too slow for the short wait last time gets the full time, or it
// would never update anyone.
unsigned int manifestWaitMs(const Settings& settings, const SlowManifestRecord& slow)
{
    return LauncherConfiguration::installedPartsSuffice(settings) && !slow.exists() ? shortManifestWaitMs
                                                                                    : fullManifestWaitMs;
}

// Remembers a manifest that did not come in time, and forgets it once one
// came within the short wait: one that came only in the full time keeps the
// record, or every other start would give up on it again.
void noteManifestTime(const LauncherConfiguration& configuration, std::chrono::milliseconds took,
                      const SlowManifestRecord& slow, LogFile& log)
{
    if (configuration.mLoaded) {
        if (took.count() <= shortManifestWaitMs) {
            slow.clear();
        }
    } else if (configuration.ranOutOfTime() && !slow.exists() && slow.write(configuration.mDecisions.manifestWaitMs)) {
        log << "The next start gives the manifest 30 s" << std::endl;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    // Before the log, which lives in that folder.
    const std::string dataFolderName = dataFolderNameOf(arguments);
    LogFile log(logPathInAppFolder(dataFolderName, "nativelog.txt"), false, false);
    const std::unique_ptr<PlatformOSX> platform(new PlatformOSX(log, dataFolderName));
    platform->setAlertDialog(dialogOfTheUpdater);
    // The relaunch after an update never asks for another: handing over again
    // would make the updater and this launcher start each other for ever.
    const bool relaunched = startedByUpdater(argc, argv);
    // A running updater starts the game itself when it is done; meanwhile this
    // start must neither hand over again nor touch an installation that is
    // being replaced: not even the settings' runtime lookup, which puts back a
    // runtime an interrupted update set aside. Only an updater that shows no
    // progress for a minute leaves it to this start to run what is installed.
    // The launcher that updater starts still finds it holding the lock, and goes on.
    if (!relaunched && UpdaterLock::isHeldByAnUpdater(UpdaterLock::defaultPath(dataFolderName))) {
        return leftToTheRunningUpdater(log, dataFolderName) ? 0 : startBesideAStalledUpdate(*platform, log, arguments, dataFolderName);
    }
    RunDecisions decisions;
    Settings settings(platform.get(), arguments, &decisions);
    printRuntimeInfo(platform.get(), log, settings);

    if (!settings.mExecutable.isWriteable()) {
        platform->showMessageBox(settings.mMsgNotWritable, settings);
        return -1;
    }

    const RuntimeFailureRecord failureRecord = RuntimeFailureRecord::inAppFolder(dataFolderName);

    // Someone at a terminal hears why nothing happens yet; a log or a pipe
    // does not need to.
    DelayedNotice checking(::isatty(STDERR_FILENO) ? STDERR_FILENO : -1, "Checking for updates…\n",
                           std::chrono::seconds(2));
    const SlowManifestRecord slowManifest = SlowManifestRecord::inAppFolder(dataFolderName);
    decisions.manifestWaitMs = manifestWaitMs(settings, slowManifest);
    const auto asked = std::chrono::steady_clock::now();
    LauncherConfiguration configuration(platform.get(), settings, decisions, log);
    checking.cancel();
    decisions.repair = !relaunched && repairDue(decisions.repair, failureRecord, configuration);
    noteManifestTime(configuration,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked),
                     slowManifest, log);
    if (configuration.mLoaded && configuration.needsUpdate()) {
        // An updater that could not keep its downloads would end without a
        // game: what is installed starts instead.
        if (!relaunched && updateTargetsWritable(settings, log)) {
            decisions.repair =
                decisions.repair || repairWithTheUpdate(platform.get(), settings, failureRecord, configuration);
            return handOverFor(*platform, log, settings, decisions, failureRecord, configuration, argc, argv);
        }
        if (relaunched) {
            // The update we handed over did not bring what the manifest names
            // (say its digest never matches the package).
            log << "Update did not take effect" << std::endl;
        }
        if (!configuration.canRunWithoutConfig()) {
            // An unusable start directory (say "--workDir" names a file) is
            // what the user must hear of, as the updater would have said.
            if (settings.checkValidStartDirectory(platform.get(), decisions)) {
                platform->showMessageBox(settings.mMsgDownloadFailed, settings);
            }
            return 0;
        }
    } else if (!configuration.mLoaded && !configuration.canRunWithoutConfig()) {
        platform->showMessageBox(settings.mMsgDownloadFailed, settings);
        return 0;
    }

    const JavaOutcome outcome = launchJava(platform.get(), log, settings, decisions, failureRecord, dataFolderName);
    if (outcome != JavaOutcome::RuntimeFailed) {
        return exitStatusOf(outcome);
    }
    // Known at once: with the manifest at hand the updater can repair the
    // runtime in this very start. After a relaunch it already had its chance.
    if (!relaunched && repairDue(false, failureRecord, configuration)) {
        log << "The runtime could not start: handing over to repair it" << std::endl;
        decisions.repair = true;
        return handOverFor(*platform, log, settings, decisions, failureRecord, configuration, argc, argv);
    }
    // Installing the release again did not help: only another release may.
    const bool repairedInVain = !failureRecord.repairedRelease().empty() && failureRecord.repairInstalled();
    if (repairedInVain) {
        log << "The runtime could not start, and installing it again did not help" << std::endl;
    }
    if (relaunched || repairedInVain) {
        platform->showMessageBox(settings.mMsgDownloadFailed, settings);
    }
    return 0;
}
