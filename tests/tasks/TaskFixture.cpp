/*
 * Builds the environment the task tests share and the scripted task they queue. The constructor
 * sets the directories and platform answers; makeSettings must follow before a test uses mSettings
 * or mRunner. ScriptedTask writes its name into the test's list, which is how the tests see the
 * order of a run.
 */
#include "TaskFixture.h"

#include <cstdio>

#include <openssl/sha.h>

#include "file/File.h"

TaskFixture::TaskFixture()
    : mAppDir(mDir.file("app"))
    , mWorkDir(mDir.file("work"))
    , mPlatformPointer(&mPlatform)
    , mWindow(&mPlatform)
    , mFactory(mLog)
{
    mPlatform.mApplicationDir = mAppDir;
    mPlatform.mExecutableName = mDir.file("app/MacOS/launcher");
    writeUnsignedPlist();
}

void TaskFixture::makeSettings(const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = {mDir.file("app/Larkspire Updater.app/Contents/MacOS/nativeUpdater"),
                                          "--workDir", mWorkDir};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    build(std::move(arguments));
    // The runner takes *mSettings, so it is made after build(), and again with each new set of
    // settings.
    mRunner = std::make_unique<TaskRunner>(mPlatformPointer, mWindow, *mSettings);
}

std::string TaskFixture::sha1Of(const std::string& data)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string hex;
    // Two hex digits and the closing NUL; byte 0x0a gives "0a", keeping the length at 40.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::vector<std::string> TaskFixture::logLines() const
{
    return mLogCursor.lines();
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
    // Recorded before the script runs, so a task that returns false still shows up in the list.
    mRan.push_back(mName);
    return mScript ? mScript(*this, runner, std::move(previous)) : true;
}
