#include "settings/BundleInfo.h"

#include <ostream>
#include <utility>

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
    if (text.find_first_not_of(" \t\r\n,") == std::string::npos) {
        return ManifestKeys::untrusted("Info.plist: LKPublicKey is empty");
    }
    std::vector<std::string> keys;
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
            info.mMistypedKeys.emplace_back(entry.key);
        }
        // An empty string is as good as no value: no product is called "".
        if (found == PropertyListFile::Lookup::Found && !value.empty()) {
            *entry.value = value;
        }
    }
    info.mManifestKeys = publisherKeys(plist, plistPath);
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
