// The launch entry: the program the user starts from the application bundle.
// It hands over to the updater when something installed is outdated, starts
// the Java launcher in this process when everything needed is there, and
// otherwise tells the user that the download failed. Exit status: -1 when its
// own executable is not writable, 0 otherwise (and whatever the Java host ends
// the process with).

#include <memory>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "main/AppFolderLog.h"
#include "main/JavaHost.h"
#include "main/RuntimeInfo.h"
#include "platform/PlatformOSX.h"
#include "platform/PosixFacilities.h"
#include "settings/Settings.h"
#include "tasks/RuntimePrograms.h"

namespace {

const char* const updaterBundle = "Contents/Larkspire Updater.app";
const char* const startupPathOption = "--nativeStartupPath";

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

// The updater relaunches us with the arguments of the hand-over, which always
// name the application directory.
bool startedByUpdater(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (startupPathOption == std::string(argv[i])) {
            return true;
        }
    }
    return false;
}

void handOverToUpdater(Platform& platform, LogFile& log, const Settings& settings, int argc, char** argv)
{
    log << "We need to update!" << std::endl;
    const std::string bundle = PosixFacilities::bundlePath();
    // Not examined: a missing updater simply means nothing else happens.
    platform.launchBundle(bundle + "/" + updaterBundle, updaterArguments(bundle, settings, argc, argv));
}

// The runtime lies below the application directory, the current directory
// since the settings were built; its paths stay relative on purpose (the log
// shows them as such).
File runtimeHomeOf(Platform* platform, const Settings& settings)
{
    const File runtimeDir = platform->getJavaDir(settings.mUseJdk, settings.mIs64Bit, ".");
    return File(runtimeDir, settings.mJavaVersion);
}

// What loadJava does, with the host that may have been prestarted for the
// runtime at `runtimeHome`.
void launchJava(Platform* platform, LogFile& log, Settings& settings, const File& runtimeHome, JavaHost& javaHost)
{
    if (!settings.checkValidStartDirectory(platform)) {
        return;
    }
    RuntimePrograms::makeExecutable(runtimeHome, log, "Running java from: " + runtimeHome.getPath());
    javaHost.run();
}

} // namespace

int main(int argc, char** argv)
{
    LogFile log(logPathInAppFolder("nativelog.txt"), false, false);
    const std::unique_ptr<Platform> platform(new PlatformOSX(log));
    std::vector<std::string> arguments(argv, argv + argc);
    Settings settings(platform.get(), arguments);
    printRuntimeInfo(platform.get(), log, settings);

    if (!settings.mExecutable.isWriteable()) {
        platform->showMessageBox(settings.mMsgNotWritable, settings);
        return -1;
    }

    // Creating the VM takes longer than everything else in a start: it runs
    // while the manifest is fetched, and if no launch follows it is destroyed
    // unseen. Its working directory is the start directory, so not for a start
    // directory that will be refused.
    const File runtimeHome = runtimeHomeOf(platform.get(), settings);
    JavaHost javaHost(File(runtimeHome, platform->getJavaExecutablePath()), runtimeHome, log, javaLaunchOf(settings));
    if (settings.mStartDirError.empty()) {
        javaHost.prestart();
    }
    LauncherConfiguration configuration(platform.get(), settings, log);
    if (configuration.mLoaded && configuration.needsUpdate()) {
        if (!startedByUpdater(argc, argv)) {
            handOverToUpdater(*platform, log, settings, argc, argv);
            return 0;
        }
        // The update we handed over did not bring what the manifest names (say
        // its digest never matches the package): handing over again would make
        // the updater and this launcher start each other for ever.
        log << "Update did not take effect" << std::endl;
        if (configuration.canRunWithoutConfig()) {
            launchJava(platform.get(), log, settings, runtimeHome, javaHost);
        } else {
            platform->showMessageBox(settings.mMsgDownloadFailed, settings);
        }
        return 0;
    }
    if (configuration.mLoaded || configuration.canRunWithoutConfig()) {
        launchJava(platform.get(), log, settings, runtimeHome, javaHost);
        return 0;
    }
    platform->showMessageBox(settings.mMsgDownloadFailed, settings);
    return 0;
}
