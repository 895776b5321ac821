#pragma once

// Makes every task of the update flow; the results are always shared pointers.

#include <cstdint>
#include <memory>
#include <string>

class File;
class Task;

class TaskFactory {
public:
    virtual std::shared_ptr<Task> createCheckConfigurationTask() = 0;
    // expectedSha256: "" when the manifest gives none (only the SHA-1 is checked then).
    // expectedSize: the download's byte size from the manifest, 0 when unknown.
    virtual std::shared_ptr<Task> createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                                         const std::string& windowText, int numberOfTries,
                                                         const std::string& expectedSha1,
                                                         const std::string& expectedSha256,
                                                         uint64_t expectedSize,
                                                         std::shared_ptr<Task> nextTask,
                                                         std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createFailMessageTask(const std::string& message, bool flag) = 0;
    virtual std::shared_ptr<Task> createInstallJavaTask(const std::string& archiveBase, const File& runtimeDir,
                                                        std::shared_ptr<Task> nextTask,
                                                        std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createInstallLauncherTask(const std::string& launcherBase,
                                                            std::shared_ptr<Task> nextTask,
                                                            std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createStartJarTask() = 0;
    virtual std::shared_ptr<Task> createUpdateLauncherTask(const std::string& packagePath,
                                                           std::shared_ptr<Task> failTask) = 0;
    virtual std::shared_ptr<Task> createWarnLogTask(const std::string& message) = 0;

protected:
    // Not virtual: factories are never deleted through this interface.
    TaskFactory() = default;
    ~TaskFactory() = default;
    TaskFactory(const TaskFactory&) = default;
    TaskFactory& operator=(const TaskFactory&) = default;
};
