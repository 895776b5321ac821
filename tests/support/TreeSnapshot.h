#pragma once

// Everything below a directory as relative path -> content, with directories
// as "path/" -> "". Comparing two snapshots compares two extracted trees.

#include <map>
#include <string>

class TreeSnapshot {
public:
    static std::map<std::string, std::string> of(const std::string& directory);
};
