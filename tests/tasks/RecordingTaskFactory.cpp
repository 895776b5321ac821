#include "RecordingTaskFactory.h"

#include "file/File.h"

RecordingTaskFactory::RecordingTaskFactory(LogFile& log)
    : mLog(log)
{
}

std::shared_ptr<Task> RecordingTaskFactory::make(const std::string& name)
{
    return std::make_shared<ScriptedTask>(name, mRan, mLog, *this,
                                          [this](ScriptedTask&, TaskRunner&, std::shared_ptr<Task> previous) {
                                              mPrevious.push_back(std::move(previous));
                                              return true;
                                          });
}

std::string RecordingTaskFactory::nameOf(const std::shared_ptr<Task>& task)
{
    const auto* scripted = dynamic_cast<const ScriptedTask*>(task.get());
    return scripted != nullptr ? scripted->mName : "none";
}

std::shared_ptr<Task> RecordingTaskFactory::createCheckConfigurationTask()
{
    return make("check");
}

std::shared_ptr<Task> RecordingTaskFactory::createDownloadFileTask(const std::string& url,
                                                                   const std::string& targetPath,
                                                                   const std::string& windowText, int numberOfTries,
                                                                   const std::string& expectedSha1,
                                                                   const std::string& expectedSha256,
                                                                   uint64_t expectedSize,
                                                                   std::shared_ptr<Task> nextTask,
                                                                   std::shared_ptr<Task> failTask)
{
    return make("download(" + url + " | " + targetPath + " | " + windowText + " | " + std::to_string(numberOfTries) +
                " | " + expectedSha1 + (expectedSha256.empty() ? "" : " | sha256 " + expectedSha256) +
                (expectedSize != 0 ? " | size " + std::to_string(expectedSize) : "") +
                " | next " + nameOf(nextTask) + " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createFailMessageTask(const std::string& message, bool flag)
{
    return make("fail(" + message + " | " + (flag ? "true" : "false") + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createInstallJavaTask(const std::string& archiveBase,
                                                                  const File& runtimeDir,
                                                                  std::shared_ptr<Task> nextTask,
                                                                  std::shared_ptr<Task> failTask)
{
    return make("installJava(" + archiveBase + " | " + runtimeDir.getPath() + " | next " + nameOf(nextTask) +
                " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createInstallLauncherTask(const std::string& launcherBase,
                                                                      std::shared_ptr<Task> nextTask,
                                                                      std::shared_ptr<Task> failTask)
{
    return make("installLauncher(" + launcherBase + " | next " + nameOf(nextTask) + " | fail " + nameOf(failTask) +
                ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createStartJarTask()
{
    return make("start");
}

std::shared_ptr<Task> RecordingTaskFactory::createUpdateLauncherTask(const std::string& packagePath,
                                                                     std::shared_ptr<Task> failTask)
{
    return make("updateLauncher(" + packagePath + " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createWarnLogTask(const std::string& message)
{
    return make("warn(" + message + ")");
}
