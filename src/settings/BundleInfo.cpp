#include "settings/BundleInfo.h"

#include <ostream>

#include "file/LogFile.h"

const char* const BundleInfo::kDefaultName = "Larkspire";
const char* const BundleInfo::kDefaultManifestUrl = "https://updates.larkspire.net/lk/launcher.json";
const char* const BundleInfo::kDefaultMainClass = "net.larkspire.launcher.Main";
// The one name there was before the key: installations from then keep their data.
const char* const BundleInfo::kDefaultDataFolder = "larkspire";

BundleInfo::BundleInfo()
    : mName(kDefaultName)
    , mManifestUrl(kDefaultManifestUrl)
    , mMainClass(kDefaultMainClass)
    , mDataFolder(kDefaultDataFolder)
    , mFileState(PropertyListFile::State::Missing)
{
}

BundleInfo BundleInfo::read(const std::string& plistPath)
{
    BundleInfo info;
    info.mPath = plistPath;
    const PropertyListFile plist = PropertyListFile::read(plistPath);
    info.mFileState = plist.state();
    const struct {
        const char* key;
        std::string* value;
    } keys[] = {{"CFBundleName", &info.mName},
                {"LKManifestURL", &info.mManifestUrl},
                {"LKMainClass", &info.mMainClass},
                {"LKPublicKey", &info.mPublicKey}};
    for (const auto& entry : keys) {
        std::string value;
        const PropertyListFile::Lookup found = plist.string(entry.key, value);
        if (found == PropertyListFile::Lookup::Mistyped) {
            info.mMistypedKeys.emplace_back(entry.key);
        }
        // An empty string is as good as no value: no product is called "".
        if (found == PropertyListFile::Lookup::Found && !value.empty()) {
            *entry.value = value;
        }
    }
    std::string folder;
    const PropertyListFile::Lookup found = plist.string("LKDataFolder", folder);
    if (found == PropertyListFile::Lookup::Mistyped) {
        info.mMistypedKeys.emplace_back("LKDataFolder");
    } else if (found == PropertyListFile::Lookup::Found && isPlainFolderName(folder)) {
        info.mDataFolder = folder;
    } else if (found == PropertyListFile::Lookup::Found) {
        // Fails closed to the default: a name such as "../x" must never lead
        // the jar, the logs or the records out of the application support folder.
        info.mRefusedDataFolder = folder;
        info.mDataFolderRefused = true;
    }
    return info;
}

bool BundleInfo::isPlainFolderName(const std::string& name)
{
    const std::size_t longestName = 255;
    return !name.empty() && name.size() <= longestName && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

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
}
