#include "settings/BundleInfo.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "file/LogFile.h"
#include "file/CFile.h"

const char* const BundleInfo::kDefaultName = "Larkspire";
const char* const BundleInfo::kDefaultManifestUrl = "https://updates.larkspire.net/lk/launcher.json";
const char* const BundleInfo::kDefaultMainClass = "net.larkspire.launcher.Main";

namespace {

// An Info.plist is a few kilobytes; anything this large is no settings file.
constexpr size_t kMaximumPlistBytes = 1 << 20;

struct PlistFreer {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFreer>;

// 1: read whole; 0: no such file; -1: there but unreadable or too large.
int readSmallFile(const std::string& path, std::string& bytes)
{
    const CFile file = openCFile(path, "rb");
    if (!file) {
        return errno == ENOENT ? 0 : -1;
    }
    char chunk[16 * 1024];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
        bytes.append(chunk, count);
        if (bytes.size() > kMaximumPlistBytes) {
            return -1;
        }
    }
    return std::ferror(file.get()) ? -1 : 1;
}

} // namespace

BundleInfo::BundleInfo()
    : mName(kDefaultName)
    , mManifestUrl(kDefaultManifestUrl)
    , mMainClass(kDefaultMainClass)
    , mFileState(FileState::Missing)
{
}

BundleInfo BundleInfo::read(const std::string& plistPath)
{
    BundleInfo info;
    info.mPath = plistPath;
    std::string bytes;
    const int state = readSmallFile(plistPath, bytes);
    if (state == 0) {
        return info;
    }
    info.mFileState = FileState::Unreadable;
    if (state < 0 || bytes.empty()) {
        return info;
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    const PlistHandle root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return info;
    }
    info.mFileState = FileState::Read;
    const struct {
        const char* key;
        std::string* value;
    } keys[] = {{"CFBundleName", &info.mName},
                {"LKManifestURL", &info.mManifestUrl},
                {"LKMainClass", &info.mMainClass},
                {"LKPublicKey", &info.mPublicKey}};
    for (const auto& entry : keys) {
        const plist_t node = plist_dict_get_item(root.get(), entry.key);
        if (node == nullptr) {
            continue;
        }
        if (plist_get_node_type(node) != PLIST_STRING) {
            info.mMistypedKeys.emplace_back(entry.key);
            continue;
        }
        char* text = nullptr;
        plist_get_string_val(node, &text);
        const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
        // An empty string is as good as no value: no product is called "".
        if (owned && *owned != '\0') {
            *entry.value = owned.get();
        }
    }
    return info;
}

void BundleInfo::report(LogFile& log) const
{
    if (mFileState == FileState::Missing) {
        log << "No Info.plist at " << mPath << ": using the built-in name, manifest address and main class"
            << std::endl;
    } else if (mFileState == FileState::Unreadable) {
        log << "Info.plist at " << mPath << " is no readable property-list dictionary: using the built-in name, "
            << "manifest address and main class" << std::endl;
    }
    for (const std::string& key : mMistypedKeys) {
        log << "Info.plist: " << key << " is not a string; using its default" << std::endl;
    }
}
