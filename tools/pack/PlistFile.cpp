#include "PlistFile.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "PendingFile.h"

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct XmlFree {
    void operator()(char* text) const { plist_to_xml_free(text); }
};

struct StringFree {
    void operator()(char* text) const { std::free(text); }
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

bool PlistFile::write(const std::string& path, const Entries& entries)
{
    const PlistHandle dictionary(plist_new_dict());
    for (const auto& entry : entries) {
        plist_dict_set_item(dictionary.get(), entry.first.c_str(), plist_new_string(entry.second.c_str()));
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary.get(), &xml, &length);
    const std::unique_ptr<char, XmlFree> text(xml);
    if (!text) {
        return false;
    }
    PendingFile pending(path);
    if (!pending.isReady()) {
        return false;
    }
    std::ofstream out(pending.temporaryPath(), std::ios::binary | std::ios::trunc);
    out.write(text.get(), length);
    out.close();
    return out.good() && pending.commit();
}

std::string PlistFile::readString(const std::string& path, const std::string& key)
{
    return stringIn(readFile(path), key);
}

std::string PlistFile::stringIn(const std::string& data, const std::string& key)
{
    if (data.empty()) {
        return std::string();
    }
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    const PlistHandle document(root);
    if (!document || plist_get_node_type(root) != PLIST_DICT) {
        return std::string();
    }
    const plist_t node = plist_dict_get_item(root, key.c_str());
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::string();
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    const std::unique_ptr<char, StringFree> owned(value);
    return owned ? std::string(owned.get()) : std::string();
}
