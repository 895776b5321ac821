/*
 * Walks the whole tree into a sorted map, each file read by TempDir::read; an error ending the
 * walk leaves the entries gathered so far.
 */
#include "support/TreeSnapshot.h"

#include <filesystem>

#include "support/TempDir.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> TreeSnapshot::of(const std::string& directory)
{
    std::map<std::string, std::string> result;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), directory, ec).generic_string();
        if (it->is_directory(ec)) {
            // The slash keeps an empty directory apart from an empty file.
            result[relative + "/"] = "";
        } else {
            result[relative] = TempDir::read(it->path().string());
        }
    }
    return result;
}
