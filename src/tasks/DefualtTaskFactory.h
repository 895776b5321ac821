/*
 * Declares the TaskFactory that decides which concrete class stands behind each creator. Callers
 * see only shared pointers to the base Task, and a running task can ask the same factory for its
 * follow-up tasks.
 */
#pragma once

// The one task factory: every task it makes gets the run's log and this factory.

#include "tasks/TaskFactory.h"

class LogFile;

class DefualtTaskFactory : public TaskFactory {
public:
    // Only the log's address is kept, so the log must outlive the factory and the tasks made by
    // it.
    explicit DefualtTaskFactory(LogFile& log);
    // Tasks receive this object by reference; without copies there is no second factory they could
    // be bound to by accident.
    DefualtTaskFactory(const DefualtTaskFactory&) = delete;
    DefualtTaskFactory& operator=(const DefualtTaskFactory&) = delete;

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
    // `expected` describes the index file, while `packageSha256` belongs to the package that index
    // goes with.
    std::shared_ptr<Task> createKeepIndexTask(const std::string& url, const ExpectedDownload& expected,
                                              const std::string& appHash, const std::string& packageSha256,
                                              const std::string& checkedText) override;
    std::shared_ptr<Task> createStartJarTask() override;
    std::shared_ptr<Task> createUpdateLauncherTask(const std::string& packagePath, const std::string& launcherSha1,
                                                   const std::vector<BundleIndex::Entry>& dropped,
                                                   std::shared_ptr<Task> failTask) override;
    // `wholePackage` is a complete fallback chain: CheckConfigurationTask passes a download that
    // already has its own install and failure tasks.
    std::shared_ptr<Task> createRangeUpdateTask(RangeUpdateTask::Release release, std::unique_ptr<BundleIndex> record,
                                                std::shared_ptr<Task> wholePackage,
                                                std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createOverlappedInstallTask(OverlappedInstallTask::Release release,
                                                      std::shared_ptr<Task> failTask) override;
    std::shared_ptr<Task> createWarnLogTask(const std::string& message) override;

private:
    // Not owned, and never null because it is set from a reference.
    LogFile* mLog;
};
