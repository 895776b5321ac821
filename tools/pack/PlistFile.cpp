#include "PlistFile.h"

#include <fstream>
#include <memory>

#include "PendingFile.h"
#include "file/PlistNode.h"
#include "file/PropertyListFile.h"

namespace {

struct XmlFree {
    void operator()(char* text) const { plist_to_xml_free(text); }
};

} // namespace

bool PlistFile::write(const std::string& path, const Entries& entries)
{
    const PlistNode dictionary(plist_new_dict());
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
    std::string value;
    return PropertyListFile::read(path).string(key, value) == PropertyListFile::Lookup::Found ? value : std::string();
}

std::string PlistFile::stringIn(const std::string& data, const std::string& key)
{
    std::string value;
    return PropertyListFile::parse(data).string(key, value) == PropertyListFile::Lookup::Found ? value : std::string();
}
