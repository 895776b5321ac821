#pragma once

// Looks at an entry below a trusted directory without following a link on
// the way: paths that come from a file on disk must not lead out of the tree
// they name. Failures are reported by the result; nothing here throws.

#include <sys/stat.h>

#include <string>

namespace LinkFreePath {

// lstat of `base` + "/" + `relative` ('/'-separated, no empty, "." or ".."
// component), when every component before the last is a real directory and
// no link; the last one is not followed either. False when one is a link or
// no directory, or when something on the way is missing.
bool statBelow(const std::string& base, const std::string& relative, struct stat& info);

} // namespace LinkFreePath
