#include "tasks/StartJarTask.h"

#include <vector>

#include "file/LogFile.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

namespace {

// The arguments as the process received them: without the version pair the
// settings appended, so that "--nativePath" received last has no value.
std::vector<std::string> receivedArguments(const std::vector<std::string>& arguments, const Settings& settings)
{
    const size_t size = arguments.size();
    if (size >= 2 && arguments[size - 2] == "--nativeLauncherVersion" &&
        arguments[size - 1] == settings.mNativeLauncherVersion) {
        return std::vector<std::string>(arguments.begin(), arguments.end() - 2);
    }
    return arguments;
}

} // namespace

StartJarTask::StartJarTask(LogFile& log, TaskFactory& factory)
    : Task(log, factory)
{
}

bool StartJarTask::run(TaskRunner&, Platform* platform, Window&, Settings& settings, std::shared_ptr<Task>)
{
    const std::vector<std::string>& arguments = *settings.getCommandLineArguments();
    std::string applicationPath;
    if (!Settings::findOptionValue(receivedArguments(arguments, settings), "--nativePath", applicationPath)) {
        mLog << "Can't start the application..." << std::endl;
        return true;
    }
    mLog << "Starting application: " << applicationPath << std::endl;
    // A relative path resolves against the working directory, the application directory.
    platform->launchBundle(applicationPath, arguments);
    return true;
}
