/*
 * Turns each create call into a task that does no work but leaves a trace. The create methods
 * write their arguments into one string and pass it to make(), whose ScriptedTask gets that string
 * as its name and mRan to record it in. When the task runs, it also adds the task it was given as
 * previous to mPrevious. A test compares these names as text, so their exact spelling is part of
 * what tests rely on.
 */
#include "RecordingTaskFactory.h"

#include "file/File.h"

RecordingTaskFactory::RecordingTaskFactory(LogFile& log)
    : mLog(log)
{
}

// The task holds references to mRan, mLog and this factory, and its lambda captures this, so the
// factory and its log must outlive every task made here.
std::shared_ptr<Task> RecordingTaskFactory::make(const std::string& name)
{
    return std::make_shared<ScriptedTask>(name, mRan, mLog, *this,
                                          [this](ScriptedTask&, TaskRunner&, std::shared_ptr<Task> previous) {
                                              // A null previous task is stored too, so each run
                                              // adds exactly one element. The shared pointer keeps
                                              // the previous task alive for a look at it after the
                                              // run.
                                              mPrevious.push_back(std::move(previous));
                                              return true;
                                          });
}

std::string RecordingTaskFactory::nameOf(const std::shared_ptr<Task>& task)
{
    // A dynamic_cast of a null pointer gives null, so "none" stands both for no task and for a
    // task that is not a ScriptedTask.
    const auto* scripted = dynamic_cast<const ScriptedTask*>(task.get());
    return scripted != nullptr ? scripted->mName : "none";
}

std::shared_ptr<Task> RecordingTaskFactory::createCheckConfigurationTask(const RunDecisions&)
{
    return make("check");
}

std::shared_ptr<Task> RecordingTaskFactory::createDownloadFileTask(const std::string& url,
                                                                   const std::string& targetPath,
                                                                   const std::string& windowText, int numberOfTries,
                                                                   const ExpectedDownload& expected,
                                                                   std::shared_ptr<Task> nextTask,
                                                                   std::shared_ptr<Task> failTask)
{
    // sha256 and size appear only when set, while sha1 is written even when empty. With sha1
    // "abc", size 5, a "start" task next and no fail task, the name ends in "abc | size 5 | next
    // start | fail none)".
    return make("download(" + url + " | " + targetPath + " | " + windowText + " | " + std::to_string(numberOfTries) +
                " | " + expected.sha1 + (expected.sha256.empty() ? "" : " | sha256 " + expected.sha256) +
                (expected.size != 0 ? " | size " + std::to_string(expected.size) : "") +
                " | next " + nameOf(nextTask) + " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createFailMessageTask(const std::string& message, bool flag)
{
    return make("fail(" + message + " | " + (flag ? "true" : "false") + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createInstallJavaTask(const std::string& archivePath,
                                                                  const File& runtimeDir,
                                                                  std::shared_ptr<Task> nextTask,
                                                                  std::shared_ptr<Task> failTask)
{
    // nextTask and failTask are only named, never queued: a recording task starts nothing, so they
    // show up in mRan only if something else runs them.
    return make("installJava(" + archivePath + " | " + runtimeDir.getPath() + " | next " + nameOf(nextTask) +
                " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createInstallLauncherTask(const std::string& archivePath,
                                                                      std::shared_ptr<Task> nextTask,
                                                                      std::shared_ptr<Task> failTask)
{
    return make("installLauncher(" + archivePath + " | next " + nameOf(nextTask) + " | fail " + nameOf(failTask) +
                ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createStartJarTask()
{
    return make("start");
}

std::shared_ptr<Task> RecordingTaskFactory::createUpdateLauncherTask(const std::string& packagePath,
                                                                     const std::string&,
                                                                     const std::vector<BundleIndex::Entry>&,
                                                                     std::shared_ptr<Task> failTask)
{
    // The launcher's SHA-1 and the dropped entries are left out of the name, so a test cannot
    // check them through mRan.
    return make("updateLauncher(" + packagePath + " | fail " + nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createKeepIndexTask(const std::string& url,
                                                                const ExpectedDownload& expected,
                                                                const std::string& appHash,
                                                                const std::string& packageSha256,
                                                                const std::string& checkedText)
{
    // Only the length of the checked text is written, to keep names short: "abcd" gives " |
    // checked 4 bytes", an empty text nothing. Unlike in a download's name, a size of 0 is written
    // here as "size 0".
    const std::string checked = checkedText.empty() ? "" : " | checked " + std::to_string(checkedText.size()) + " bytes";
    return make("keepIndex(" + url + " | sha256 " + expected.sha256 + " | size " + std::to_string(expected.size) +
                " | " + appHash + " | " + packageSha256 + checked + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createWarnLogTask(const std::string& message)
{
    return make("warn(" + message + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createRangeUpdateTask(RangeUpdateTask::Release release,
                                                                  std::unique_ptr<BundleIndex>,
                                                                  std::shared_ptr<Task> wholePackage,
                                                                  std::shared_ptr<Task> failTask)
{
    // The index passed in is owned by the unnamed parameter and destroyed with it, so neither the
    // name nor the task keeps anything of it.
    return make("rangeUpdate(" + release.packageUrl + " | whole " + nameOf(wholePackage) + " | fail " +
                nameOf(failTask) + ")");
}

std::shared_ptr<Task> RecordingTaskFactory::createOverlappedInstallTask(OverlappedInstallTask::Release release,
                                                                        std::shared_ptr<Task> failTask)
{
    // Of the release, only the package's URL and path go into the name.
    return make("overlappedInstall(" + release.packageUrl + " | " + release.packagePath + " | fail " +
                nameOf(failTask) + ")");
}
