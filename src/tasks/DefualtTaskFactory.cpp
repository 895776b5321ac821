/*
 * Builds each task with make_shared and returns it as the base Task, so callers can chain tasks
 * without handling their concrete types. Creating a task does not queue it: the caller gives it to
 * a TaskRunner or passes it to another task as its successor. Chains are therefore built from the
 * end backwards, the install and failure tasks before the download that takes them. The factory
 * keeps no task itself, but tasks call back into it while they run, so it must outlive them.
 */
#include "tasks/DefualtTaskFactory.h"

#include "tasks/CheckConfigurationTask.h"
#include "tasks/DownloadFileTask.h"
#include "tasks/FailMessageTask.h"
#include "tasks/InstallJavaTask.h"
#include "tasks/InstallLauncherTask.h"
#include "tasks/KeepIndexTask.h"
#include "tasks/StartJarTask.h"
#include "tasks/UpdateLauncherTask.h"
#include "tasks/WarnLogTask.h"

// make_shared sets the task's weak self-reference, so it can hand itself on.

DefualtTaskFactory::DefualtTaskFactory(LogFile& log)
    : mLog(&log)
{
}

// The task stores its own copy of the decisions, so the argument need not outlive this call. When
// run, it uses the other creators here to build the update chain.
std::shared_ptr<Task> DefualtTaskFactory::createCheckConfigurationTask(const RunDecisions& decisions)
{
    return std::make_shared<CheckConfigurationTask>(decisions, *mLog, *this);
}

// CheckConfigurationTask passes an install as `nextTask` and a message as `failTask`. Both are
// taken by value and moved on, so the caller can keep its own share, as it does with a failure
// task used in two places.
std::shared_ptr<Task> DefualtTaskFactory::createDownloadFileTask(const std::string& url,
                                                                 const std::string& targetPath,
                                                                 const std::string& windowText, int numberOfTries,
                                                                 const ExpectedDownload& expected,
                                                                 std::shared_ptr<Task> nextTask,
                                                                 std::shared_ptr<Task> failTask)
{
    return std::make_shared<DownloadFileTask>(url, targetPath, windowText, numberOfTries, expected,
                                              std::move(nextTask), std::move(failTask), *mLog, *this);
}

// The flag is passed on unread. For the runtime, CheckConfigurationTask gives true when no
// installed version is recorded and false when an update of an existing one failed.
std::shared_ptr<Task> DefualtTaskFactory::createFailMessageTask(const std::string& message, bool flag)
{
    return std::make_shared<FailMessageTask>(message, flag, *mLog, *this);
}

std::shared_ptr<Task> DefualtTaskFactory::createInstallJavaTask(const std::string& archivePath,
                                                                const File& runtimeDir,
                                                                std::shared_ptr<Task> nextTask,
                                                                std::shared_ptr<Task> failTask)
{
    return std::make_shared<InstallJavaTask>(archivePath, runtimeDir, std::move(nextTask), std::move(failTask),
                                             *mLog, *this);
}

std::shared_ptr<Task> DefualtTaskFactory::createInstallLauncherTask(const std::string& archivePath,
                                                                    std::shared_ptr<Task> nextTask,
                                                                    std::shared_ptr<Task> failTask)
{
    return std::make_shared<InstallLauncherTask>(archivePath, std::move(nextTask), std::move(failTask), *mLog,
                                                 *this);
}

std::shared_ptr<Task> DefualtTaskFactory::createStartJarTask()
{
    return std::make_shared<StartJarTask>(*mLog, *this);
}

// `dropped` may be empty, as it is when there is no readable record or no new index to compare it
// with.
std::shared_ptr<Task> DefualtTaskFactory::createUpdateLauncherTask(const std::string& packagePath,
                                                                   const std::string& launcherSha1,
                                                                   const std::vector<BundleIndex::Entry>& dropped,
                                                                   std::shared_ptr<Task> failTask)
{
    return std::make_shared<UpdateLauncherTask>(packagePath, launcherSha1, dropped, std::move(failTask), *mLog,
                                                *this);
}

std::shared_ptr<Task> DefualtTaskFactory::createKeepIndexTask(const std::string& url, const ExpectedDownload& expected,
                                                              const std::string& appHash,
                                                              const std::string& packageSha256,
                                                              const std::string& checkedText)
{
    // The checked text goes last, after the log and factory, unlike the other strings. Several
    // neighbouring arguments are plain strings, so a swapped pair would still compile.
    return std::make_shared<KeepIndexTask>(url, expected, appHash, packageSha256, *mLog, *this, checkedText);
}

std::shared_ptr<Task> DefualtTaskFactory::createWarnLogTask(const std::string& message)
{
    return std::make_shared<WarnLogTask>(message, *mLog, *this);
}

// Takes over the record, which is null when a runtime version is known but no record of the
// installed index could be read.
std::shared_ptr<Task> DefualtTaskFactory::createRangeUpdateTask(RangeUpdateTask::Release release,
                                                                std::unique_ptr<BundleIndex> record,
                                                                std::shared_ptr<Task> wholePackage,
                                                                std::shared_ptr<Task> failTask)
{
    return std::make_shared<RangeUpdateTask>(std::move(release), std::move(record), std::move(wholePackage),
                                             std::move(failTask), *mLog, *this);
}

// The release carries the target path, expected digests and number of tries itself, so no separate
// download task is passed. CheckConfigurationTask casts the result back to OverlappedInstallTask
// to run the jar's download beside it; returning another type would silently lose that overlap.
std::shared_ptr<Task> DefualtTaskFactory::createOverlappedInstallTask(OverlappedInstallTask::Release release,
                                                                      std::shared_ptr<Task> failTask)
{
    return std::make_shared<OverlappedInstallTask>(std::move(release), std::move(failTask), *mLog, *this);
}
