/*
 * Has the platform unpack the package, notes the change on the window, and on Windows launches the
 * native updater with the executable's path, the package path and the Java arguments. The result
 * steers TaskRunner: true goes on with the queue, false ends the run.
 */
#include "tasks/UpdateLauncherTask.h"

#include <vector>

#include "file/File.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"

UpdateLauncherTask::UpdateLauncherTask(const std::string& packagePath, const std::string& launcherSha1,
                                       std::vector<BundleIndex::Entry> dropped, std::shared_ptr<Task> failTask,
                                       LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mPackagePath(packagePath)
    , mLauncherSha1(launcherSha1)
    , mDropped(std::move(dropped))
    , mFailTask(std::move(failTask))
{
}

bool UpdateLauncherTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                             std::shared_ptr<Task>)
{
    // On Windows the native updater is what gets unpacked here; the downloaded package goes to it
    // as the second argument.
    const File package = platform->isWindows() ? settings.mNativeUpdater : File(mPackagePath);
    platform->unpackUpdater(package, mLauncherSha1, mDropped, settings, window);
    // Whether parts went into place or not, the bundle may differ now.
    window.noteChange();
    if (!platform->isWindows()) {
        return platform->isOSX();
    }

    std::vector<std::string> arguments = {settings.mExecutable.getPath(), mPackagePath};
    const std::vector<std::string> javaArguments = settings.getJavaArguments();
    arguments.insert(arguments.end(), javaArguments.begin(), javaArguments.end());
    File updater = settings.mNativeUpdater;
    // True keeps the run alive, so the queue reaches the fail task appended here; false would end
    // the run before it.
    if (!updater.launchApplication(arguments, ".", false, mLog) && mFailTask) {
        runner.addTask(mFailTask, nullptr);
        return true;
    }
    // The started updater carries on alone.
    return platform->isOSX();
}
