/*
 * Stands in for an operating system by answering from public fields and appending what it is asked
 * to do to public vectors. The fields are read at each call, so a test may change an answer
 * between two calls. The two placing methods only fill in several of these fields together, and
 * are meant to come before the code that asks for the paths.
 */
#include "support/RecordingPlatform.h"

#include <filesystem>
#include <unistd.h>

#include "settings/Settings.h"

RecordingPlatform::RecordingPlatform(LogFile& log)
    : PlatformCommon(log)
{
}

std::string RecordingPlatform::getPlatformName() const
{
    return mPlatformName;
}

std::string RecordingPlatform::getAppDataFolder()
{
    return mAppDataFolder;
}

std::string RecordingPlatform::getApplicationExecutableName(const std::vector<std::string>& arguments)
{
    // Recorded before the answer is chosen, so the call shows up whether or not an option
    // overrides the field.
    mExecutableNameArguments.push_back(arguments);
    std::string named;
    return Settings::findOptionValue(arguments, "--nativeExecutable", named) ? named : mExecutableName;
}

std::string RecordingPlatform::getApplicationDir(const std::vector<std::string>& arguments)
{
    mApplicationDirArguments.push_back(arguments);
    std::string named;
    return Settings::findOptionValue(arguments, "--nativeStartupPath", named) ? named : mApplicationDir;
}

bool RecordingPlatform::is64Compatible()
{
    return mIs64;
}

void RecordingPlatform::showMessageBox(std::string message, Settings&)
{
    mMessageBoxes.push_back({"Larkspire updater", std::move(message)});
}

void RecordingPlatform::setRunDir(const std::string& directory)
{
    mRunDirs.push_back(directory);
    // The change affects the whole process, including every relative path used later. The
    // directory is already recorded, even when the change fails.
    if (mChangeDirectory && ::chdir(directory.c_str()) != 0) {
        // As on the real platform, a failed change is ignored.
    }
}

std::string RecordingPlatform::getOSFriendlyName()
{
    return mOSFriendlyName;
}

std::string RecordingPlatform::getJavaExecutablePath()
{
    return mJavaExecutablePath;
}

bool RecordingPlatform::isWindows()
{
    // With Branches::Neither both this and isOSX are false. mPlatformName is separate and does not
    // follow mBranches.
    return mBranches == Branches::Windows;
}

bool RecordingPlatform::isOSX()
{
    return mBranches == Branches::MacOS;
}

bool RecordingPlatform::launchBundle(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    mBundleStarts.push_back({bundlePath, arguments});
    // Nothing is started; setting the field to false sends the caller down its failure path.
    return mLaunchBundleResult;
}

void RecordingPlatform::placeAppBelow(const std::string& root)
{
    // Only "app" is created, not the data folder or the program. A directory that already exists
    // is fine; other failures throw.
    std::filesystem::create_directories(root + "/app");
    mApplicationDir = root + "/app";
    mAppDataFolder = root + "/data";
    mExecutableName = root + "/app/MacOS/launcher";
}

void RecordingPlatform::placeIn(const std::string& directory)
{
    // From here on setRunDir only records.
    mChangeDirectory = false;
    mAppDataFolder = directory;
    mApplicationDir = directory;
    mExecutableName = directory + "/launcher";
}
