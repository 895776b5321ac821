#include "tasks/KeepIndexTask.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "archive/BundleIndex.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "os/ReplacingWrite.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

KeepIndexTask::KeepIndexTask(const std::string& downloadPath, const std::string& appHash,
                             const std::string& packageSha256, LogFile& log, TaskFactory& factory)
    : Task(log, factory)
    , mDownloadPath(downloadPath)
    , mAppHash(appHash)
    , mPackageSha256(packageSha256)
{
}

std::string KeepIndexTask::recordPath(const std::string& dataFolder)
{
    return dataFolder + "/installedIndex.json";
}

bool KeepIndexTask::run(TaskRunner&, Platform* platform, Window&, Settings& settings, std::shared_ptr<Task>)
{
    const File record(recordPath(platform->getAppDataFolder()));
    const File download(mDownloadPath);
    if (settings.mExecutable.getSHA1() != mAppHash) {
        mLog << "The native update is not in place; the index of the installed release stays as it was" << std::endl;
    } else if (mDownloadPath.empty()) {
        record.remove();
        mLog << "The manifest names no index of the native package; none is kept" << std::endl;
    } else {
        const std::string text = verifiedIndex();
        if (text.empty() || !ReplacingWrite::replaceWith(record.getPath(), text)) {
            record.remove();
            mLog << "No index of the installed release is kept" << std::endl;
        } else {
            mLog << "Kept the index of the installed release" << std::endl;
        }
    }
    if (!mDownloadPath.empty()) {
        download.remove();
    }
    return true;
}

std::string KeepIndexTask::verifiedIndex() const
{
    struct stat info;
    if (::stat(mDownloadPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        mLog << "The index of the native package was not downloaded" << std::endl;
        return std::string();
    }
    if (static_cast<std::uint64_t>(info.st_size) > BundleIndex::kMaxDocumentSize) {
        mLog << "The index of the native package is too large" << std::endl;
        return std::string();
    }
    std::ifstream in(mDownloadPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    BundleIndex index;
    std::string error;
    if (!in || !index.parse(text.str(), error)) {
        mLog << "The index of the native package does not read: " << error << std::endl;
        return std::string();
    }
    if (!mPackageSha256.empty() && index.packageSha256() != mPackageSha256) {
        mLog << "The index is not of the native package the manifest names" << std::endl;
        return std::string();
    }
    return text.str();
}
