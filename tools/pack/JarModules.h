#pragma once

// The Java modules a launcher jar and the game's class-path jars need, as the
// JDK's jdeps finds them, for `bundle` (the runtime it makes) and `release`
// (the runtime players have).
// Failures: find() returns false with a one-line reason when jdeps is missing,
// fails, or prints no module list.

#include <set>
#include <string>
#include <vector>

class JarModules {
public:
    // Module names separated by commas, nothing else.
    static bool isModuleList(const std::string& list);
    // jdeps --print-module-deps of `jars` taken together (so a class one jar
    // uses from another is followed), run from `jdk`/bin; multi-release jars
    // are read as the JDK's own feature release loads them.
    static bool find(const std::string& jdk, const std::vector<std::string>& jars, std::set<std::string>& modules,
                     std::string& error);
};
