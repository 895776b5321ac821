#include "tasks/StartJarTask.h"

#include <vector>

#include "file/LogFile.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

StartJarTask::StartJarTask(LogFile& log, TaskFactory& factory)
    : Task(log, factory)
{
}

bool StartJarTask::run(TaskRunner&, Platform* platform, Window&, Settings& settings, std::shared_ptr<Task>)
{
    const std::vector<std::string>& arguments = *settings.getCommandLineArguments();
    std::string applicationPath;
    if (!Settings::findOptionValue(arguments, "--nativePath", applicationPath)) {
        mLog << "Can't start the application..." << std::endl;
        return true;
    }
    mLog << "Starting application: " << applicationPath << std::endl;
    // A relative path resolves against the working directory, the application directory.
    platform->launchBundle(applicationPath, arguments);
    return true;
}
