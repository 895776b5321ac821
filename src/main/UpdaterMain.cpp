#include "main/UpdaterMain.h"

#include <algorithm>
#include <clocale>
#include <sys/stat.h>

#include "file/File.h"
#include "file/LogFile.h"
#include "main/RuntimeInfo.h"
#include "platform/Platform.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

namespace {

bool hasArgument(const std::vector<std::string>& arguments, const std::string& wanted)
{
    for (const std::string& argument : arguments) {
        if (argument == wanted) {
            return true;
        }
    }
    return false;
}

// The settings' change into the application directory took effect: the
// removal's relative names mean what they should.
bool isCurrentDirectory(const std::string& directory)
{
    struct stat here;
    struct stat wanted;
    return ::stat(".", &here) == 0 && ::stat(directory.c_str(), &wanted) == 0 && here.st_dev == wanted.st_dev &&
           here.st_ino == wanted.st_ino;
}

void runUpdate(Platform* platform, Window* window, LogFile& log, Settings& settings, const RunDecisions& decisions)
{
    DefualtTaskFactory factory(log);
    TaskRunner runner(platform, *window, settings);
    runner.addTask(factory.createCheckConfigurationTask(decisions), nullptr);
    // A failed or cancelled update ends as a finished one: in the installed
    // game, which the relaunched launcher starts when it suffices.
    runner.setStopTask(factory.createStartJarTask());
    runner.runTasks(nullptr);
    platform->closeWindow();
}

} // namespace

void commonMain(Platform* platform, Window* window, LogFile& log, std::vector<std::string>& arguments)
{
    std::setlocale(LC_ALL, "");
    RunDecisions decisions;
    Settings settings(platform, arguments, &decisions);
    // As soon as the product's name is known: a slow manifest must not leave
    // the user without a sign of the update.
    window->setTitle(settings.mUpdaterWindowTitle);
    window->show();
    // The repair is this run's: the launcher it starts again must not ask for
    // another, and Java never sees the option.
    arguments.erase(std::remove(arguments.begin(), arguments.end(), std::string("--repair")), arguments.end());
    printRuntimeInfo(platform, log, settings);
    if (!settings.checkValidStartDirectory(platform, decisions)) {
        return;
    }
    const bool cleaning = hasArgument(arguments, "--clean");
    if (cleaning && !isCurrentDirectory(settings.mAppDirectory)) {
        log << "Not cleaning: the application directory " << settings.mAppDirectory << " cannot be entered"
            << std::endl;
        return;
    }
    platform->clearTmpFiles(settings);
    if (cleaning) {
        clean(platform);
        return;
    }
    runUpdate(platform, window, log, settings, decisions);
}

void clean(Platform* /*platform*/)
{
    // Relative on purpose: the settings made the application directory current.
    for (const char* name : {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"}) {
        File(name).remove();
    }
}
