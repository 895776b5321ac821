#pragma once

// Makes every task of the update flow; the results are always shared pointers.

#include <memory>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "tasks/ExpectedDownload.h"
#include "tasks/OverlappedInstallTask.h"
#include "tasks/RangeUpdateTask.h"

class File;
class Task;
struct RunDecisions;

class TaskFactory {
public:
    virtual std::shared_ptr<Task> createCheckConfigurationTask(const RunDecisions& decisions) = 0;
    virtual std::shared_ptr<Task> createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                                         const std::string& windowText, int numberOfTries,
                                                         const ExpectedDownload& expected,
                                                         std::shared_ptr<Task> nextTask,
                                                         std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createFailMessageTask(const std::string& message, bool flag) = 0;
    // Each installation is given its download's target path (TemporaryFiles).
    virtual std::shared_ptr<Task> createInstallJavaTask(const std::string& archivePath, const File& runtimeDir,
                                                        std::shared_ptr<Task> nextTask,
                                                        std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createInstallLauncherTask(const std::string& archivePath,
                                                            std::shared_ptr<Task> nextTask,
                                                            std::shared_ptr<Task> failTask) = 0;
    // Keeps the installed release's index after a native install (see KeepIndexTask).
    virtual std::shared_ptr<Task> createKeepIndexTask(const std::string& url, const ExpectedDownload& expected,
                                                      const std::string& appHash, const std::string& packageSha256,
                                                      const std::string& checkedText) = 0;
    virtual std::shared_ptr<Task> createStartJarTask() = 0;
    // `launcherSha1`: the digest the package's launcher must have.
    virtual std::shared_ptr<Task> createUpdateLauncherTask(const std::string& packagePath,
                                                           const std::string& launcherSha1,
                                                           const std::vector<BundleIndex::Entry>& dropped,
                                                           std::shared_ptr<Task> failTask) = 0;
    // Installs the native package by the entries its index lists (see RangeUpdateTask);
    // `wholePackage` is the download of the whole package, the fallback.
    virtual std::shared_ptr<Task> createRangeUpdateTask(RangeUpdateTask::Release release,
                                                        std::unique_ptr<BundleIndex> record,
                                                        std::shared_ptr<Task> wholePackage,
                                                        std::shared_ptr<Task> failTask) = 0;
    // Downloads the whole native package and installs it as its bytes come (see OverlappedInstallTask).
    virtual std::shared_ptr<Task> createOverlappedInstallTask(OverlappedInstallTask::Release release,
                                                              std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createWarnLogTask(const std::string& message) = 0;

protected:
    // Not virtual: factories are never deleted through this interface.
    TaskFactory() = default;
    ~TaskFactory() = default;
    TaskFactory(const TaskFactory&) = default;
    TaskFactory& operator=(const TaskFactory&) = default;
};
