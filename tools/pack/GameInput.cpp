/*
 * Copies a directory tree entry by entry and, in a separate walk, lists the jars under a
 * directory. copyTree() resolves the input to a canonical root and hands what it finds to
 * copyEntry(), which goes by the entry's own type and asks checkLink() before it recreates a link.
 * The first failure stops the copy, and whatever was copied by then stays in the target.
 */
#include "GameInput.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Whether `path` (absolute, canonical) is `root` or lies below it.
bool isInside(const fs::path& path, const fs::path& root)
{
    const fs::path relative = path.lexically_relative(root);
    // The comparison is by whole components: below root /a/b, /a/b/c gives "c" and is inside,
    // while /a/bc gives "../bc" and is not. The root itself gives "." and counts as inside.
    return !relative.empty() && *relative.begin() != "..";
}

bool startsWithParent(const fs::path& path)
{
    return !path.empty() && *path.begin() == "..";
}

// A link is copied as a link only when it reads as a path inside the input
// and, followed on disk (through any links on the way), ends at a regular
// file inside it.
// `shown`: the link's path as the publisher named the input.
bool checkLink(const fs::path& link, const fs::path& relative, const fs::path& root, const std::string& shown,
               std::string& error)
{
    std::error_code ec;
    const fs::path text = fs::read_symlink(link, ec);
    // The text of a link counts from the link's own directory. In lib/, "../b" becomes "b" and
    // stays inside; at the top it remains "../b" and is refused. Normalising also exposes a climb
    // hidden in the middle, such as "x/../../b".
    const fs::path lexical = (relative.parent_path() / text).lexically_normal();
    if (ec || text.empty() || text.is_absolute() || startsWithParent(lexical)) {
        error = shown + " is a link leaving the input directory";
        return false;
    }
    // The text alone is not enough, since a path that looks inside may pass through another link
    // that leads out. canonical() follows them all, and fails when the end does not exist, which
    // is how the two messages below are told apart.
    const fs::path resolved = fs::canonical(link, ec);
    if (ec || !isInside(resolved, root)) {
        error = shown + (ec ? " is a link to nothing" : " is a link leaving the input directory");
        return false;
    }
    if (!fs::is_regular_file(resolved, ec)) {
        error = shown + " is a link to a directory or a special file; only links to files are copied";
        return false;
    }
    return true;
}

bool copyEntry(const fs::directory_entry& entry, const fs::path& relative, const fs::path& root,
               const std::string& input, const fs::path& target, std::string& error)
{
    std::error_code ec;
    const fs::path to = target / relative;
    const std::string shown = (fs::path(input) / relative).string();
    // symlink_status() describes the entry itself; status() would follow a link, and the link
    // branch would never be reached for a link to a file.
    const fs::file_type type = entry.symlink_status(ec).type();
    if (type == fs::file_type::directory) {
        // The walk yields a directory before its contents, so the parent of each later entry is
        // already there. Passing the source directory gives the new one its mode.
        fs::create_directory(to, entry.path(), ec);
    } else if (type == fs::file_type::regular) {
        // Without copy options an existing file at the destination is an error, so nothing is
        // overwritten.
        fs::copy_file(entry.path(), to, ec);
    } else if (type == fs::file_type::symlink) {
        if (!checkLink(entry.path(), relative, root, shown, error)) {
            return false;
        }
        fs::create_symlink(fs::read_symlink(entry.path(), ec), to, ec);
    } else {
        error = shown + " is a special file (no file, directory or link)";
        return false;
    }
    if (ec) {
        error = "cannot copy " + shown + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool GameInput::copyTree(const std::string& input, const std::string& target, std::string& error)
{
    std::error_code ec;
    const fs::path root = fs::canonical(input, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = input + " is no directory";
        return false;
    }
    // A failure here is not tested on its own: the next call resets ec, and fails itself when the
    // parent is missing.
    fs::create_directories(fs::path(target).parent_path(), ec);
    fs::create_directory(target, root, ec);
    if (ec) {
        error = "cannot create " + target + ": " + ec.message();
        return false;
    }
    fs::recursive_directory_iterator walk(root, ec);
    // increment(ec) reports a failure where ++ would throw. It also leaves the iterator at the
    // end, so ec is what tells a broken walk from a finished one.
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::path relative = walk->path().lexically_relative(root);
        if (!copyEntry(*walk, relative, root, input, target, error)) {
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + input + ": " + ec.message();
        return false;
    }
    return true;
}

bool GameInput::jarsIn(const std::string& input, std::vector<std::string>& jars, std::string& error)
{
    std::error_code ec;
    jars.clear();
    fs::recursive_directory_iterator walk(input, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        std::error_code followed; // a link to nothing is no jar; the copy refuses it
        // The match is case-sensitive, so "A.JAR" is passed over. is_regular_file() follows links,
        // so a link to a jar is listed too.
        if (walk->path().extension() == ".jar" && fs::is_regular_file(walk->path(), followed)) {
            jars.push_back(walk->path().lexically_relative(input).generic_string());
        }
    }
    if (ec) {
        error = "cannot read " + input + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified; sorting makes the list the same for the same tree.
    std::sort(jars.begin(), jars.end());
    return true;
}
