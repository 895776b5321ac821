/*
 * Grows the path by one component at a time and calls lstat on each prefix, so a link is noticed
 * before anything behind it is looked up.
 */
#include "os/LinkFreePath.h"

namespace LinkFreePath {

bool statBelow(const std::string& base, const std::string& relative, struct stat& info)
{
    if (relative.empty()) {
        return false;
    }
    std::string path = base;
    size_t start = 0;
    for (;;) {
        const size_t end = relative.find('/', start);
        // With base "/d" and relative "a/b", this checks "/d/a", then "/d/a/b".
        path += "/" + relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (::lstat(path.c_str(), &info) != 0) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        if (!S_ISDIR(info.st_mode)) {
            return false;
        }
        start = end + 1;
    }
}

} // namespace LinkFreePath
