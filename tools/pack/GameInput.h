#pragma once

// The game's own files that `bundle --input DIR` puts in the bundle's
// Contents/Java: DIR's files, directories and relative links to files inside
// DIR, with their modes. A link leaving DIR (or absolute, or to a directory,
// or to nothing) and a special file (FIFO, socket, device) are refused: the
// package would not hold what the publisher sees. Failures: copyTree() and
// jarsIn() return false with a one-line reason naming the path.

#include <string>
#include <vector>

class GameInput {
public:
    // Where the copy goes, relative to the bundle.
    static const char* folder() { return "Contents/Java"; }
    // Copies the tree at `input` into `target`, which must not exist yet.
    static bool copyTree(const std::string& input, const std::string& target, std::string& error);
    // Every file named *.jar under `input`, relative to it, in sorted path order.
    static bool jarsIn(const std::string& input, std::vector<std::string>& jars, std::string& error);
};
