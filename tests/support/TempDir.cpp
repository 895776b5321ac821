/*
 * Creates a unique directory, offers file helpers below it and deletes the tree at the end. When
 * creation fails the path stays empty, and the destructor then touches nothing.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/larkspire-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        mPath = buffer.data();
    }
}

TempDir::~TempDir()
{
    if (mPath.empty()) {
        return;
    }
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so the tree goes.
    for (auto it = fs::recursive_directory_iterator(mPath, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded to keep the permission change from
        // reaching a target outside the tree. The change comes before the increment, which is what
        // descends into the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mPath, ec);
}

std::string TempDir::file(const std::string& relative) const
{
    return mPath + "/" + relative;
}

std::string TempDir::write(const std::string& relative, const std::string& content) const
{
    const std::string full = file(relative);
    std::error_code ec;
    fs::create_directories(fs::path(full).parent_path(), ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::string TempDir::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
