/*
 * Collects link texts under normalised names, then checks them and creates the links in two
 * separate passes. add() turns away texts that could not be a relative link; createAll() walks the
 * names in the order they first came, and makes nothing unless all of them pass. Text, stored name
 * and order share the same key, so at() finds a value for each key in the order.
 */
#include "archive/ZipLinks.h"

#include <climits>
#include <deque>
#include <unistd.h>

#include "archive/ZipUnpacker.h"
#include "file/File.h"
#include "file/LogFile.h"

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

// Empty and "." components change nothing in a path, so they are dropped.
std::vector<std::string> split(const std::string& path, bool backslashSeparates)
{
    std::vector<std::string> components;
    std::string current;
    // The added slash flushes the last component: "a//./b" gives "a" and "b". A ".." is kept for
    // the caller to resolve.
    for (const char c : path + "/") {
        if (c == '/' || (backslashSeparates && c == '\\')) {
            if (!current.empty() && current != ".") {
                components.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    return components;
}

std::string join(const std::vector<std::string>& components, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count && i < components.size(); ++i) {
        path += (i == 0 ? "" : "/") + components[i];
    }
    return path;
}

// symlink() takes a C string, so a NUL would cut the text short and the link made would differ
// from the one checked. PATH_MAX counts the terminating NUL, hence "less than".
bool isPlainRelativeText(const std::string& text)
{
    return !text.empty() && text[0] != '/' && text.find('\0') == std::string::npos && text.size() < PATH_MAX;
}

} // namespace

bool ZipLinks::add(const std::string& name, const std::string& text, std::ostream& log)
{
    const Components location = split(name, true);
    // An empty location, as from "./", has no last component for staysInside() to drop.
    if (location.empty() || !isPlainRelativeText(text)) {
        log << "Unsafe link: " << name << " -> " << text << std::endl;
        return false;
    }
    const std::string key = join(location, location.size());
    // A repeated name keeps its first place; listed twice, its second symlink() would fail on the
    // first.
    if (mTexts.count(key) == 0) {
        mOrder.push_back(key);
    }
    mTexts[key] = text;
    mStoredNames[key] = name;
    return true;
}

bool ZipLinks::hasLinkAbove(const Components& location) const
{
    // For "a/b/c" this tests "a" and "a/b", not the link itself. A link below another link would
    // be created wherever that one leads.
    for (size_t count = 1; count < location.size(); ++count) {
        if (mTexts.count(join(location, count)) != 0) {
            return true;
        }
    }
    return false;
}

// Resolves the text as the kernel would, from the link's own directory,
// through the archive's other links: ".." may never climb above the target.
bool ZipLinks::staysInside(const Components& location, const std::string& text) const
{
    // Starts in the link's directory: for "a/b", the text "../c" goes from "a" to the top and ends
    // at "c", while "../../c" fails at its second "..".
    Components resolved(location.begin(), location.end() - 1);
    // In a link's text a backslash is an ordinary character, unlike in an entry name.
    const Components first = split(text, false);
    std::deque<std::string> pending(first.begin(), first.end());
    int hops = 0;
    while (!pending.empty()) {
        const std::string component = pending.front();
        pending.pop_front();
        if (component == "..") {
            if (resolved.empty()) {
                return false;
            }
            resolved.pop_back();
            continue;
        }
        resolved.push_back(component);
        const auto link = mTexts.find(join(resolved, resolved.size()));
        if (link != mTexts.end()) {
            // Ends cycles such as x -> y, y -> x, which would refill the queue forever.
            if (++hops > kMaxLinkHops) {
                return false;
            }
            resolved.pop_back();
            const Components inner = split(link->second, false);
            // The link's text takes the place of its name, ahead of what is left: with x -> "e/f",
            // the rest "x/.." becomes "e/f/..", so ".." climbs from the link's target.
            pending.insert(pending.begin(), inner.begin(), inner.end());
        }
    }
    return true;
}

bool ZipLinks::createAll(const File& targetDirectory, LogFile& log) const
{
    // All are checked before any is made: a link may lead through a later one.
    for (const std::string& key : mOrder) {
        const Components location = split(key, false);
        const std::string& text = mTexts.at(key);
        if (hasLinkAbove(location) || !staysInside(location, text)) {
            log << "Unsafe link: " << mStoredNames.at(key) << " -> " << text << std::endl;
            return false;
        }
    }
    for (const std::string& key : mOrder) {
        const File link(targetDirectory, key);
        const std::string& path = link.getPath();
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            File(path.substr(0, slash)).mkDirsExactly(ZipUnpacker::kDirectoryMode);
        }
        // symlink() does not replace an existing name, so anything already at the path ends the
        // run; links made before it stay.
        if (::symlink(mTexts.at(key).c_str(), path.c_str()) != 0) {
            log << "Could not create link: " << path << std::endl;
            return false;
        }
    }
    return true;
}
