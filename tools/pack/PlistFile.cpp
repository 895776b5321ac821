/*
 * Builds an XML property list in memory and puts it in place through a PendingFile, and looks up
 * strings in property lists given as a path or as bytes. The lookups differ only in whether
 * PropertyListFile reads or parses their input. Those for one string turn each outcome but Found
 * into "", while those for arrays go through stringsOf, which keeps the reason.
 */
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

PropertyListFile::Lookup stringsOf(const PropertyListFile& file, const std::string& key,
                                   std::vector<std::string>& values)
{
    // Tested first, because the next test turns each state other than Read into Mistyped, and a
    // missing file must count as a missing key instead.
    if (file.state() == PropertyListFile::State::Missing) {
        return PropertyListFile::Lookup::Missing;
    }
    if (file.state() != PropertyListFile::State::Read) {
        return PropertyListFile::Lookup::Mistyped;
    }
    return file.strings(key, values);
}

} // namespace

bool PlistFile::write(const std::string& path, const Entries& entries, const Arrays& arrays, const Booleans& booleans)
{
    const PlistNode dictionary(plist_new_dict());
    for (const auto& entry : entries) {
        plist_dict_set_item(dictionary.get(), entry.first.c_str(), plist_new_string(entry.second.c_str()));
    }
    for (const auto& array : arrays) {
        const plist_t node = plist_new_array();
        for (const std::string& item : array.second) {
            plist_array_append_item(node, plist_new_string(item.c_str()));
        }
        // The dictionary takes over the node, so freeing the dictionary frees everything set in
        // it. A key set twice keeps the later value: an array replaces a string of the same name.
        plist_dict_set_item(dictionary.get(), array.first.c_str(), node);
    }
    for (const auto& boolean : booleans) {
        plist_dict_set_item(dictionary.get(), boolean.first.c_str(), plist_new_bool(boolean.second ? 1 : 0));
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
    // The close comes first because it flushes the last buffered bytes, and a full disk may show
    // only then. Without a commit, the destructor of `pending` removes the temporary file.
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

PropertyListFile::Lookup PlistFile::readStrings(const std::string& path, const std::string& key,
                                                std::vector<std::string>& values)
{
    return stringsOf(PropertyListFile::read(path), key, values);
}

PropertyListFile::Lookup PlistFile::stringsIn(const std::string& data, const std::string& key,
                                              std::vector<std::string>& values)
{
    return stringsOf(PropertyListFile::parse(data), key, values);
}
