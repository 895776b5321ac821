/*
 * Starts from built-in defaults and overwrites a field only where the property list holds a usable
 * value. read() loads the file once and takes from that one reading the product strings, the
 * manifest keys, the data folder and last the launch keys. A value that is mistyped or refused
 * does not stop the reading: it is noted in the record, and report() later turns the notes into
 * log lines, so reading needs no log. The static checks on paths, folder names and JVM options
 * look at the text alone and never touch the disk.
 */
#include "settings/BundleInfo.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>

#include "file/LogFile.h"

const char* const BundleInfo::kDefaultName = "Larkspire";
const char* const BundleInfo::kDefaultManifestUrl = "https://updates.larkspire.net/lk/launcher.json";
const char* const BundleInfo::kDefaultMainClass = "net.larkspire.launcher.Main";
// The one name there was before the key: installations from then keep their data.
const char* const BundleInfo::kDefaultDataFolder = "larkspire";

// The keys start as Untrusted rather than Unsigned, so a record that read() never filled lets no
// manifest load.
BundleInfo::BundleInfo()
    : mName(kDefaultName)
    , mManifestUrl(kDefaultManifestUrl)
    , mMainClass(kDefaultMainClass)
    , mManifestKeys(ManifestKeys::untrusted("No Info.plist was read"))
    , mDataFolder(kDefaultDataFolder)
    , mFileState(PropertyListFile::State::Missing)
{
}

namespace {

// Only a file that was read and names no key at all is an unsigned product;
// every other state trusts no manifest, so that no damage turns the check off.
ManifestKeys publisherKeys(const PropertyListFile& plist, const std::string& plistPath)
{
    // The state of the file is settled before the key is looked up, because a lookup result of
    // Missing means "unsigned" further down and may only be believed for a file that was really
    // read.
    if (plist.state() == PropertyListFile::State::Missing) {
        return ManifestKeys::untrusted("No Info.plist at " + plistPath);
    }
    if (plist.state() == PropertyListFile::State::Unreadable) {
        return ManifestKeys::untrusted("Info.plist at " + plistPath + " is no readable property-list dictionary");
    }
    std::string text;
    const PropertyListFile::Lookup found = plist.string("LKPublicKey", text);
    if (found == PropertyListFile::Lookup::Missing) {
        return ManifestKeys::unsignedProduct();
    }
    if (found == PropertyListFile::Lookup::Mistyped) {
        return ManifestKeys::untrusted("Info.plist: LKPublicKey is not a string");
    }
    // A value of separators alone, such as " , ", counts as empty. parseList() would refuse it
    // too, but this test gives it a reason of its own.
    if (text.find_first_not_of(" \t\r\n,") == std::string::npos) {
        return ManifestKeys::untrusted("Info.plist: LKPublicKey is empty");
    }
    std::vector<std::string> keys;
    // The 0 sets no bound on the number of keys. One bad entry spoils the whole list: a good key
    // followed by "abc" trusts neither, since "abc" cannot yield 32 bytes.
    if (!ManifestKeys::parseList(text, 0, keys)) {
        return ManifestKeys::untrusted("Info.plist: LKPublicKey is no list of base64 Ed25519 public keys");
    }
    return ManifestKeys::trusting(std::move(keys));
}

} // namespace

BundleInfo BundleInfo::read(const std::string& plistPath)
{
    BundleInfo info;
    info.mPath = plistPath;
    const PropertyListFile plist = PropertyListFile::read(plistPath);
    info.mFileState = plist.state();
    // The table points into `info` itself, so the loop writes straight into the record that is
    // returned. A new product string needs just a row here and a default in the constructor.
    const struct {
        const char* key;
        std::string* value;
    } keys[] = {{"CFBundleName", &info.mName},
                {"LKManifestURL", &info.mManifestUrl},
                {"LKMainClass", &info.mMainClass}};
    for (const auto& entry : keys) {
        std::string value;
        const PropertyListFile::Lookup found = plist.string(entry.key, value);
        if (found == PropertyListFile::Lookup::Mistyped) {
            // Only the key is kept; report() adds the wording. The default set by the constructor
            // stays in place.
            info.mMistypedKeys.emplace_back(entry.key);
        }
        // An empty string is as good as no value: no product is called "".
        if (found == PropertyListFile::Lookup::Found && !value.empty()) {
            *entry.value = value;
        }
    }
    info.mManifestKeys = publisherKeys(plist, plistPath);
    std::string folder;
    // An empty string is treated differently here than in the loop above: isPlainFolderName()
    // turns it down, so it is reported as refused instead of being passed over.
    const PropertyListFile::Lookup found = plist.string("LKDataFolder", folder);
    if (found == PropertyListFile::Lookup::Mistyped) {
        info.mMistypedKeys.emplace_back("LKDataFolder");
    } else if (found == PropertyListFile::Lookup::Found && isPlainFolderName(folder)) {
        info.mDataFolder = folder;
    } else if (found == PropertyListFile::Lookup::Found) {
        // Fails closed to the default: a name such as "../x" must never lead
        // the jar, the logs or the records out of the application support folder.
        info.mRefusedDataFolder = folder;
        // The flag is needed beside the string because the refused value may itself be empty: for
        // "" the stored text looks as if nothing had happened, yet report() still has a line to
        // write.
        info.mDataFolderRefused = true;
    }
    info.readLaunchKeys(plist);
    return info;
}

// The order of these calls is also the order of their lines in the report, since each appends to
// mLaunchKeyLines.
void BundleInfo::readLaunchKeys(const PropertyListFile& plist)
{
    readClassPath(plist);
    readJavaOptions(plist);
    readWorkingDirectory(plist);
    const PropertyListFile::Lookup found = plist.boolean("LKStripLauncherArguments", mStripLauncherArguments);
    if (found == PropertyListFile::Lookup::Mistyped) {
        mLaunchKeyLines.push_back("Info.plist: LKStripLauncherArguments is not a boolean; using its default");
    }
}

// The caller gets the values without learning whether the key was missing or mistyped; the
// difference shows only in the report line added here.
std::vector<std::string> BundleInfo::readStrings(const PropertyListFile& plist, const std::string& key)
{
    std::vector<std::string> values;
    if (plist.strings(key, values) == PropertyListFile::Lookup::Mistyped) {
        mLaunchKeyLines.push_back("Info.plist: " + key + " is not an array of strings; using its default");
    }
    return values;
}

// All entries are checked before any is stored, so mClassPath ends up either complete or empty.
// With "lib/a.jar" and "../b.jar" the second is reported and the first is not used either.
void BundleInfo::readClassPath(const PropertyListFile& plist)
{
    std::vector<std::string> entries = readStrings(plist, "LKClassPath");
    for (const std::string& entry : entries) {
        if (!isPathInsideBundle(entry)) {
            mLaunchKeyLines.push_back("Info.plist: LKClassPath entry \"" + entry +
                                      "\" is no path inside the bundle; the class path is the launcher jar alone");
            // Leaving at the first unfit entry means that one line is reported, however many more
            // would fail.
            return;
        }
    }
    mClassPath = std::move(entries);
}

void BundleInfo::readJavaOptions(const PropertyListFile& plist)
{
    // The temporary vector lives until the loop ends, so its strings can be changed and moved
    // from. Each option is judged alone, unlike class-path entries: of "-Xmx2g" and "-Xshare:off"
    // the first is kept and the second reported.
    for (std::string& option : readStrings(plist, "LKJavaOptions")) {
        if (replacesLauncherOption(option)) {
            mLaunchKeyLines.push_back("Info.plist: LKJavaOptions \"" + option +
                                      "\" would replace the launcher's own option; left out");
        } else {
            mJavaOptions.push_back(std::move(option));
        }
    }
}

// An empty string is refused with a report line as well. In each refused case mWorkingDirectory
// stays "", which Settings reads as no directory named.
void BundleInfo::readWorkingDirectory(const PropertyListFile& plist)
{
    std::string directory;
    const PropertyListFile::Lookup found = plist.string("LKWorkingDirectory", directory);
    if (found == PropertyListFile::Lookup::Mistyped) {
        mLaunchKeyLines.push_back("Info.plist: LKWorkingDirectory is not a string; using its default");
    } else if (found == PropertyListFile::Lookup::Found && isPathInsideBundle(directory)) {
        mWorkingDirectory = directory;
    } else if (found == PropertyListFile::Lookup::Found) {
        mLaunchKeyLines.push_back("Info.plist: LKWorkingDirectory \"" + directory +
                                  "\" is no path inside the bundle; using the default start directory");
    }
}

bool BundleInfo::isPathInsideBundle(const std::string& path)
{
    // The length 2 is given because a plain C string would end at its NUL, and the search would
    // then look for ':' alone.
    if (path.empty() || path[0] == '/' || path.find_first_of(std::string(":\0", 2)) != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // Walks the components between slashes. In "a/../b" the first is "a" (0 to 1) and the second
    // ".." (2 to 4), which refuses the path; "a..b" is one component and passes. A trailing slash,
    // as in "lib/", makes start equal size(), where compare() is still allowed and sees an empty
    // component.
    while (start <= path.size()) {
        // find() gives npos for the last component; min() turns that into the end of the text, so
        // start becomes size() + 1 and the loop ends.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Matches by prefix, so forms with a value attached are caught too: "-Xshare:off" by "-Xshare",
// "--class-path=x" by "--class-path".
bool BundleInfo::replacesLauncherOption(const std::string& option)
{
    for (const char* prefix : {"-Djava.class.path=", "-cp", "-classpath", "--class-path", "-XX:SharedArchiveFile",
                               "-XX:ArchiveClassesAtExit", "-Xshare"}) {
        // compare() stops at the end of a shorter option, so "-X" is compared as it is and does
        // not match "-Xshare".
        if (option.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool BundleInfo::isPlainFolderName(const std::string& name)
{
    // size() counts bytes, not characters, so a UTF-8 name with accented letters reaches the limit
    // sooner.
    const std::size_t longestName = 255;
    return !name.empty() && name.size() <= longestName && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The line about the file comes first, then mistyped keys, the data folder and the launch keys. A
// file that was read with every value accepted writes nothing.
void BundleInfo::report(LogFile& log) const
{
    if (mFileState == PropertyListFile::State::Missing) {
        log << "No Info.plist at " << mPath << ": using the built-in name, manifest address and main class"
            << std::endl;
    } else if (mFileState == PropertyListFile::State::Unreadable) {
        log << "Info.plist at " << mPath << " is no readable property-list dictionary: using the built-in name, "
            << "manifest address and main class" << std::endl;
    }
    for (const std::string& key : mMistypedKeys) {
        log << "Info.plist: " << key << " is not a string; using its default" << std::endl;
    }
    if (mDataFolderRefused) {
        log << "Info.plist: LKDataFolder \"" << mRefusedDataFolder << "\" is no plain folder name; using \""
            << kDefaultDataFolder << "\"" << std::endl;
    }
    // These are whole sentences already, because each launch key falls back in its own way;
    // mMistypedKeys shares one wording.
    for (const std::string& line : mLaunchKeyLines) {
        log << line << std::endl;
    }
}
