#pragma once

// The Java modules a launcher jar needs, as the JDK's jdeps finds them, for
// `bundle` (the runtime it makes) and `release` (the runtime players have).
// Failures: find() returns false with a one-line reason when jdeps is missing,
// fails, or prints no module list.

#include <set>
#include <string>

class JarModules {
public:
    // Module names separated by commas, nothing else.
    static bool isModuleList(const std::string& list);
    // jdeps --print-module-deps of `jar`, run from `jdk`/bin.
    static bool find(const std::string& jdk, const std::string& jar, std::set<std::string>& modules,
                     std::string& error);
};
