#include "TaskFixture.h"

#include <cstdio>

#include <openssl/sha.h>

#include "file/File.h"
#include "file/StringUtilities.h"

TaskFixture::TaskFixture()
    : mAppDir(mDir.file("app"))
    , mWorkDir(mDir.file("work"))
    , mLog(mDir.file("log.txt"), false, false)
    , mPlatform(mLog)
    , mPlatformPointer(&mPlatform)
    , mWindow(&mPlatform)
    , mFactory(mLog)
{
    File(mAppDir).mkDirs();
    mPlatform.mApplicationDir = mAppDir;
    mPlatform.mAppDataFolder = mDir.file("appdata");
    mPlatform.mExecutableName = mDir.file("app/MacOS/launcher");
}

void TaskFixture::makeSettings(const std::vector<std::string>& extra)
{
    mArguments = {mDir.file("app/Larkspire Updater.app/Contents/MacOS/nativeUpdater"), "--workDir", mWorkDir};
    mArguments.insert(mArguments.end(), extra.begin(), extra.end());
    mSettings = std::make_unique<Settings>(&mPlatform, mArguments);
    mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
}

std::string TaskFixture::sha1Of(const std::string& data)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::vector<std::string> TaskFixture::logLines() const
{
    std::string text = TempDir::read(mDir.file("log.txt"));
    const std::string byteOrderMark = "\xEF\xBB\xBF";
    if (text.compare(0, byteOrderMark.size(), byteOrderMark) == 0) {
        text.erase(0, byteOrderMark.size());
    }
    return StringUtilities::split(text, '\n');
}

ScriptedTask::ScriptedTask(std::string name, std::vector<std::string>& ran, LogFile& log, TaskFactory& factory,
                           Script script)
    : Task(log, factory)
    , mName(std::move(name))
    , mRan(ran)
    , mScript(std::move(script))
{
}

bool ScriptedTask::run(TaskRunner& runner, Platform*, Window&, Settings&, std::shared_ptr<Task> previous)
{
    mRan.push_back(mName);
    return mScript ? mScript(*this, runner, std::move(previous)) : true;
}
