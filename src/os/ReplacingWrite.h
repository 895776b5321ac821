#pragma once

// A small file that readers see whole or not at all: written beside its place,
// made durable, then renamed over it. Failures are reported by the result;
// nothing here throws.

#include <string>

namespace ReplacingWrite {

// True once `text` is the file at `path`; on failure the old file, if any, stays.
bool replaceWith(const std::string& path, const std::string& text);

} // namespace ReplacingWrite
