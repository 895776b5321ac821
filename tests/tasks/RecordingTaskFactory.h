#pragma once

// A factory whose tasks only record that they ran, each named after the
// operation and the arguments it was made with, so a run's order shows the
// queue a task built and what every queued task was given.

#include <cstdint>
#include <vector>

#include "TaskFixture.h"
#include "tasks/TaskFactory.h"

class RecordingTaskFactory : public TaskFactory {
public:
    explicit RecordingTaskFactory(LogFile& log);

    std::shared_ptr<Task> createCheckConfigurationTask(const RunDecisions& decisions) override;
    std::shared_ptr<Task> createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                                 const std::string& windowText, int numberOfTries,
                                                 const ExpectedDownload& expected, std::shared_ptr<Task> nextTask,
                                                 std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createFailMessageTask(const std::string& message, bool flag) override;
    std::shared_ptr<Task> createInstallJavaTask(const std::string& archivePath, const File& runtimeDir,
                                                std::shared_ptr<Task> nextTask,
                                                std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createInstallLauncherTask(const std::string& archivePath, std::shared_ptr<Task> nextTask,
                                                    std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createKeepIndexTask(const std::string& url, const ExpectedDownload& expected,
                                              const std::string& appHash, const std::string& packageSha256,
                                              const std::string& checkedText) override;
    std::shared_ptr<Task> createStartJarTask() override;
    std::shared_ptr<Task> createUpdateLauncherTask(const std::string& packagePath, const std::string& launcherSha1,
                                                   const std::vector<BundleIndex::Entry>& dropped,
                                                   std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createRangeUpdateTask(RangeUpdateTask::Release release, std::unique_ptr<BundleIndex> record,
                                                std::shared_ptr<Task> wholePackage,
                                                std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createOverlappedInstallTask(OverlappedInstallTask::Release release,
                                                      std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createWarnLogTask(const std::string& message) override;

    // Names of the recording tasks in the order they ran, and the previous
    // task each was given.
    std::vector<std::string> mRan;
    std::vector<std::shared_ptr<Task>> mPrevious;

private:
    std::shared_ptr<Task> make(const std::string& name);
    static std::string nameOf(const std::shared_ptr<Task>& task);

    LogFile& mLog;
};
