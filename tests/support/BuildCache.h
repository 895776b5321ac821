#pragma once

// Fixtures that are slow to make (a jlink runtime, compiled jars, an installed
// bundle with its release) are made once per build directory and shared by
// every test process. One process builds under a lock into a private
// directory and renames it into place; the others wait for the lock and find
// it done, so no test ever sees half a fixture. An empty path means the build
// failed; the reason is on standard error.

#include <functional>
#include <string>

class BuildCache {
public:
    // LARKSPIRE_BINARY_DIR/test-cache/<name>, made by `build` (which gets the
    // staging directory, already created) unless it exists.
    static std::string directory(const std::string& name, const std::function<bool(const std::string&)>& build);
};
