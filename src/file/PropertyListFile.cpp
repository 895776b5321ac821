/*
 * Reads a property list into a libplist tree and answers typed lookups in its top dictionary.
 * read() loads a bounded number of bytes and hands them to parse(), which keeps the tree only if
 * its root is a dictionary. The lookups all go through item() and check the node's type before
 * taking its value.
 */
#include "file/PropertyListFile.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "os/DescriptorStream.h"

namespace {

constexpr std::size_t kMaximumBytes = 1 << 20;

bool isMissing(const std::string& path)
{
    // The error_code overload does not throw; since status follows links, a dangling link counts
    // as missing.
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

// False for what cannot be opened as a regular file, and for more than kMaximumBytes.
bool readBounded(const std::string& path, std::string& bytes)
{
    DescriptorStream in;
    in.openRegularFileForReading(path);
    char chunk[16 * 1024];
    // Reading goes on at exactly the limit, because only one more read tells a file of 1 MiB from
    // a longer one; the excess held is at most one chunk.
    while (in && bytes.size() <= kMaximumBytes) {
        in.read(chunk, sizeof(chunk));
        // The last read is usually short and sets the fail state, so the count, not the chunk
        // size, says what to keep.
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return in.eof() && !in.bad() && bytes.size() <= kMaximumBytes;
}

} // namespace

PropertyListFile::PropertyListFile(State state, PlistNode root)
    : mState(state)
    , mRoot(std::move(root))
{
}

PropertyListFile PropertyListFile::read(const std::string& path)
{
    std::string bytes;
    if (!readBounded(path, bytes)) {
        // The path is looked at only after the read failed, to choose between the two failure
        // states.
        return PropertyListFile(isMissing(path) ? State::Missing : State::Unreadable, nullptr);
    }
    return parse(bytes);
}

PropertyListFile PropertyListFile::parse(const std::string& bytes)
{
    // The size limit also keeps the cast to 32 bits below from losing anything.
    if (bytes.empty() || bytes.size() > kMaximumBytes) {
        return PropertyListFile(State::Unreadable, nullptr);
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    // Ownership is taken before the type check, so a tree with another kind of root is freed on
    // the early return.
    PlistNode root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return PropertyListFile(State::Unreadable, nullptr);
    }
    return PropertyListFile(State::Read, std::move(root));
}

namespace {

// The text of a string node, NUL bytes included.
std::string stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // The pointer belongs to the node, so the text is copied out, by length rather than up to the
    // first NUL.
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

plist_t PropertyListFile::item(const std::string& key) const
{
    // The node returned is borrowed from the tree and must not be freed. Without a root every key
    // is absent.
    return mRoot ? plist_dict_get_item(mRoot.get(), key.c_str()) : nullptr;
}

PropertyListFile::Lookup PropertyListFile::string(const std::string& key, std::string& value) const
{
    const plist_t node = item(key);
    if (node == nullptr) {
        return Lookup::Missing;
    }
    if (plist_get_node_type(node) != PLIST_STRING) {
        return Lookup::Mistyped;
    }
    value = stringOf(node);
    return Lookup::Found;
}

PropertyListFile::Lookup PropertyListFile::strings(const std::string& key, std::vector<std::string>& values) const
{
    const plist_t node = item(key);
    if (node == nullptr) {
        return Lookup::Missing;
    }
    if (plist_get_node_type(node) != PLIST_ARRAY) {
        return Lookup::Mistyped;
    }
    // Collected apart, so a wrong element halfway through leaves the caller's vector untouched.
    std::vector<std::string> found;
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        const plist_t element = plist_array_get_item(node, i);
        if (element == nullptr || plist_get_node_type(element) != PLIST_STRING) {
            return Lookup::Mistyped;
        }
        found.push_back(stringOf(element));
    }
    values = std::move(found);
    return Lookup::Found;
}

PropertyListFile::Lookup PropertyListFile::boolean(const std::string& key, bool& value) const
{
    const plist_t node = item(key);
    if (node == nullptr) {
        return Lookup::Missing;
    }
    if (plist_get_node_type(node) != PLIST_BOOLEAN) {
        return Lookup::Mistyped;
    }
    uint8_t flag = 0;
    plist_get_bool_val(node, &flag);
    value = flag != 0;
    return Lookup::Found;
}
