/*
 * Gathers everything a run needs to know in one pass of the constructor, where the order of steps
 * matters. Options are read while relative paths still resolve against the directory the process
 * was started in; the bundle's property list follows, because messages need the product name; only
 * then does the current directory change. The start directory, the launcher directory, the jar and
 * its digest are each derived from the one before. The argument getters work later on the caller's
 * vector through a stored pointer, so they see its contents at the time of the call.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Platform.h"
#include "settings/RunDecisions.h"

namespace {

// Tests, the demo and private mirrors point the launcher at their own
// manifest, whatever the bundle names.
std::string manifestUrl(const std::string& bundleUrl)
{
    // A variable that is set but empty counts as not set, and the bundle's address is used.
    const char* overridden = std::getenv("LARKSPIRE_MANIFEST_URL");
    return overridden != nullptr && *overridden != '\0' ? overridden : bundleUrl;
}

const char* const repairOption = "--repair";

// A whole argument after the program path.
bool hasOption(const std::vector<std::string>& arguments, const char* option)
{
    // The size test comes first because begin() + 1 would be invalid for an empty vector.
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), option) != arguments.end();
}

bool startsWithOptionDashes(const std::string& argument)
{
    // compare() takes what there is of a shorter argument, so "" and "-" simply differ and need no
    // length test.
    return argument.compare(0, 2, "--") == 0;
}

// The parent of the application directory (".../Game.app/Contents"), made
// absolute against the current directory, which changes later.
std::string bundleDirectoryOf(const std::string& applicationDirectory)
{
    // On an error absolute() returns an empty path, which leads to an empty result here;
    // getStartDirPath() tests for that before it builds on the bundle directory.
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::absolute(applicationDirectory, ignored).lexically_normal();
    // A trailing slash leaves no file name: for "/A/Game.app/Contents/" the first parent_path()
    // removes just the slash, and the one below then yields "/A/Game.app". Without this step the
    // result would be "Contents" itself.
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    return path.parent_path().string();
}

} // namespace

// The "." in mTmpDir doubles as the mark for "no temporary directory given", which the body tests
// for. The executable's name is worked out from the arguments as received, before the body appends
// to them.
Settings::Settings(Platform* platform, std::vector<std::string>& arguments, RunDecisions* decided)
    : mNativeLauncherVersion("302")
    , mExecutable(platform->getApplicationExecutableName(arguments))
    , mNativeUpdater("tools/NativeUpdater.exe")
    , mLauncherJarName("launcher.jar")
    , mLauncherDir(".")
    , mTmpDir(".")
    , mStartDir(".")
    , mIs64Bit(false)
    , mUseJdk(false)
    , mLauncherJar(".")
    , mCommandLineArguments(&arguments)
{
    // The two appended elements are no option values: an option the process
    // received last has none, and must not take "--nativeLauncherVersion" as one.
    const size_t received = arguments.size();
    arguments.push_back("--nativeLauncherVersion");
    arguments.push_back(mNativeLauncherVersion);
    readOptions(arguments, received);
    // Copied after readOptions(), so a "--workDir" value is already absolute here and keeps its
    // meaning once the current directory changes.
    const std::vector<std::string> options(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(received));

    mAppDirectory = platform->getApplicationDir(options);
    mBundleDirectory = bundleDirectoryOf(mAppDirectory);
    // Before anything that names the product: the start-directory error does.
    mBundleInfo = BundleInfo::read(mAppDirectory + "/Info.plist");
    mProductName = mBundleInfo.mName;
    mManifestKeys = mBundleInfo.mManifestKeys;
    platform->setRunDir(mAppDirectory);
    // From here on relative paths resolve against the application directory.
    std::string startDirError;
    // A failure does not stop the construction: mStartDir gets the path "" and the rest is still
    // filled in. The caller learns of it through `decided` and checkValidStartDirectory().
    mStartDir = File(getStartDirPath(mAppDirectory, startDirError, options, platform));
    if (decided != nullptr) {
        decided->repair = hasOption(options, repairOption);
        decided->startDirError = startDirError;
    }
    // The bundle's working directory is only the game's: the jar, the logs
    // and the records stay in the data folder, where the updater finds them.
    std::string named;
    // Repeats the choice made in getStartDirPath(), option before bundle, so the two must change
    // together; the value itself is not needed. On macOS with LKWorkingDirectory "run", the game
    // starts in "run" below the bundle while launcherBase is the application data folder.
    const bool bundleStartDir = !findOptionValue(options, "--workDir", named) && !mBundleInfo.mWorkingDirectory.empty();
    const std::string launcherBase =
        bundleStartDir ? defaultStartDirectory(mAppDirectory, platform) : mStartDir.getPath();
    mLauncherDir = File(getLaucherPath(mAppDirectory, launcherBase, platform));
    // An explicit "--tmpDir ." cannot be told from none and uses the launcher directory too.
    if (mTmpDir.getPath() == ".") {
        mTmpDir = mLauncherDir;
    } else if (!mTmpDir.exist()) {
        mTmpDir.mkDirs();
    }
    mLauncherJar = File(mLauncherDir, "launcher.jar");
    mApplicationHash = mExecutable.getSHA1();
    // Has to be known before the Java lookup on the next line, which takes it as an argument.
    mIs64Bit = platform->is64Compatible();
    mJavaVersion = platform->getLatestJava(false, mIs64Bit, "");
    mManifestUrl = manifestUrl(mBundleInfo.mManifestUrl);
    mMainClass = mBundleInfo.mMainClass;
    mJavaLauncherHash = mLauncherJar.getSHA1();

    // The texts are composed once, after mProductName is set; changing the name later would not
    // reach them.
    mMsgDownloadFailed = getStringFromGame("Unable to download <game>. Please try again later.");
    mMsgDownloadNativeLauncherFailed = getStringFromGame("Unable to download the <game> Native Launcher");
    mMsgDownloadGameLauncherFailed = getStringFromGame("Unable to update the <game> Game Launcher");
    mMsgDownloadRuntimeFailed = getStringFromGame("Unable to download the <game> Runtime Environment");
    mMsgUpdateGameLauncherFailed = getStringFromGame("Unable to update the <game> Game Launcher");
    mMsgUpdateRuntimeFailed = getStringFromGame("Unable to update the <game> Runtime Environment");
    mMsgUpdateNativeLauncherFailed = getStringFromGame("Unable to update the <game> Native Launcher");
    mMsgStartRuntimeFailed = getStringFromGame("Unable to start the <game> Runtime Environment. This is most likely "
                                               "caused by a corruption. Please try to reinstall <game>.");
    mMsgNotWritable = getStringFromGame(
        "Unable to start <game>, if you are running from a dmg, please drag to Applications and try again");
    mWindowTitle = getStringFromGame("<game> Launcher");
    mUpdaterWindowTitle = getStringFromGame("<game> Updater");
}

// Every element is compared, option values included, so a value that reads
// "--tmpDir" acts as that option. A relative "--workDir" resolves against the
// directory the process was started in: the current directory changes later.
void Settings::readOptions(std::vector<std::string>& arguments, size_t received)
{
    // Stops one short of the last received element, which has no value after it. Writing i + 1 <
    // received rather than subtracting from received keeps an empty argument list from wrapping
    // around.
    for (size_t i = 0; i + 1 < received; ++i) {
        if (arguments[i] == "--workDir") {
            // The caller's vector is rewritten in place, so getJavaArguments() passes on the
            // absolute path as well.
            arguments[i + 1] = File(arguments[i + 1]).createDirectoryAndGetFullPath();
        } else if (arguments[i] == "--tmpDir") {
            // The last "--tmpDir" wins, whereas findOptionValue() takes the first "--workDir".
            mTmpDir = File(arguments[i + 1]);
        }
    }
}

std::string Settings::getStartDirPath(std::string& defaultDirectory, std::string& error,
                                      const std::vector<std::string>& arguments, Platform* platform) const
{
    std::string candidate;
    if (!findOptionValue(arguments, "--workDir", candidate)) {
        if (mBundleInfo.mWorkingDirectory.empty()) {
            // The default is returned without being created or tested, so this route never sets an
            // error.
            return defaultStartDirectory(defaultDirectory, platform);
        }
        // A bundle directory that is not known leaves nothing to be relative to.
        candidate = mBundleDirectory.empty() ? std::string() : mBundleDirectory + "/" + mBundleInfo.mWorkingDirectory;
    }
    const File directory(candidate);
    // An ordinary file at that path is ruled out before anything is created. The empty case covers
    // an unknown bundle directory.
    if (!candidate.empty() && !directory.isFile() && directory.mkDirs()) {
        return candidate;
    }
    error = "Cannot start " + mProductName + " in \"" + candidate + "\": the specified path is not a valid directory.";
    // `error` is what tells failure from success; checkValidStartDirectory() looks at that text
    // and not at the path.
    return "";
}

std::string Settings::defaultStartDirectory(const std::string& defaultDirectory, Platform* platform)
{
    return platform->isOSX() ? platform->getAppDataFolder() : defaultDirectory;
}

std::string Settings::getLaucherPath(std::string& applicationDirectory, std::string startDirectory,
                                     Platform* platform) const
{
    if (platform->isOSX()) {
        return startDirectory;
    }
    return applicationDirectory + "/game";
}

// Tests nothing on the disk: it acts on the error recorded during construction.
bool Settings::checkValidStartDirectory(Platform* platform, const RunDecisions& decisions)
{
    if (decisions.startDirError.empty()) {
        return true;
    }
    platform->showMessageBox(decisions.startDirError, *this);
    return false;
}

// For "app", "-x", "--server", "s" this gives "--server", "s" and then the version pair the
// constructor appended. A single dash does not start the options.
std::vector<std::string> Settings::getJavaArguments() const
{
    const std::vector<std::string>& arguments = *mCommandLineArguments;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (startsWithOptionDashes(arguments[i])) {
            return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
        }
    }
    return {};
}

// getGameArguments() drops the element after each of these, so an option that takes no value must
// not be listed here.
const std::vector<std::string>& Settings::launcherOptions()
{
    static const std::vector<std::string> options = {"--nativePath", "--nativeStartupPath", "--nativeExecutable",
                                                     "--nativeLauncherVersion"};
    return options;
}

std::vector<std::string> Settings::getGameArguments() const
{
    std::vector<std::string> arguments = getJavaArguments();
    if (!mBundleInfo.mStripLauncherArguments) {
        return arguments;
    }
    const std::vector<std::string>& options = launcherOptions();
    std::vector<std::string> kept;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (std::find(options.begin(), options.end(), arguments[i]) != options.end()) {
            // Skips the value along with its option: "--nativeLauncherVersion", "302", "--demo"
            // leaves "--demo". If the option comes last, the index passes the end and the loop
            // stops.
            ++i; // its value
        } else {
            kept.push_back(arguments[i]);
        }
    }
    return kept;
}

std::string Settings::getStringFromGame(const std::string& text) const
{
    return replaceString(text, "<game>", mProductName);
}

std::string Settings::replaceString(std::string text, const std::string& find, const std::string& replacement)
{
    // An empty search text would match everywhere and never advance.
    if (find.empty()) {
        return text;
    }
    size_t position = 0;
    while ((position = text.find(find, position)) != std::string::npos) {
        text.replace(position, find.size(), replacement);
        // Moving past the inserted text keeps a replacement that contains the search text from
        // being found again. Replacing "a" by "aa" in "a-a" goes on at 2, finds the next at 3 and
        // ends with "aa-aa"; without the step it would never finish.
        position += replacement.size();
    }
    return text;
}

// On false `value` is left as it was. The following element is taken whatever it looks like:
// "--workDir", "--repair" gives "--repair" as the value.
bool Settings::findOptionValue(const std::vector<std::string>& arguments, const std::string& option,
                               std::string& value)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == option) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            value = arguments[i + 1];
            return true;
        }
    }
    return false;
}
