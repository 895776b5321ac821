#pragma once

// The manifest's index as the launcher fetched and checked it, left in the
// data folder for the updater it hands over to, so that one update fetches
// the index once. One file at one name ("handedOverIndex.json"): a later
// hand-over replaces it, and whoever reads it removes it. What it holds is
// only a candidate: the reader takes it only when its size and SHA-256 are
// exactly those its own manifest names, and otherwise fetches the index.
// Failures: write returns false and the updater fetches; take returns "".

#include <string>

class HandedOverIndex {
public:
    static std::string path(const std::string& dataFolder);
    // Written beside its place and renamed over it: a link at the name is replaced, never followed.
    static bool write(const std::string& dataFolder, const std::string& text);
    // The file's bytes, read only as a regular file at its name and bounded
    // as an index; the file is gone afterwards, whatever it held.
    static std::string take(const std::string& dataFolder);
};
