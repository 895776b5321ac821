// BundleIndex::parse on arbitrary texts: nothing may throw or crash, a refused
// text leaves no entries, and an accepted one holds only plain relative paths,
// each once, with data inside the package, and reads back the same from its
// own document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "FuzzCheck.h"
#include "archive/BundleIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BundleIndex index;
    std::string error;
    if (!index.parse(text, error)) {
        fuzzCheck(index.entries().empty(), "a refused index keeps entries");
        fuzzCheck(!error.empty(), "a refused index says nothing");
        return 0;
    }
    std::unordered_set<std::string> paths;
    for (const BundleIndex::Entry& entry : index.entries()) {
        fuzzCheck(BundleIndex::isIndexPath(entry.path), "path " + entry.path);
        fuzzCheck(paths.insert(entry.path).second, "a path twice: " + entry.path);
        fuzzCheck(entry.dataOffset <= index.packageSize() &&
                      entry.compressedSize <= index.packageSize() - entry.dataOffset,
                  "data outside the package: " + entry.path);
    }
    BundleIndex again;
    fuzzCheck(again.parse(index.serialise(), error), "its own document is refused: " + error);
    fuzzCheck(again.differenceFrom(index).empty(), "its own document reads otherwise");
    return 0;
}
