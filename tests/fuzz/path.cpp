// Properties of path normalisation and joining, on arbitrary bytes:
// no backslash, no trailing slash, normalising twice changes nothing, and a
// join is the directory, "/" and the relative part, normalised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <iostream>
#include <string>

#include "file/File.h"

namespace {

// Aborts instead of returning a failure: libFuzzer treats the abort as a crash and keeps the input
// that caused it. The brackets make leading and trailing blanks in either string visible.
void check(bool condition, const char* what, const std::string& input, const std::string& output)
{
    if (!condition) {
        std::cerr << "property violated: " << what << "\ninput:  [" << input << "]\noutput: [" << output << "]\n";
        std::abort();
    }
}

void checkNormalised(const std::string& input, const std::string& output)
{
    check(output.find('\\') == std::string::npos, "no backslash", input, output);
    // The empty case comes first because back() on an empty string is undefined. It does occur: an
    // input of slashes only, such as "//", normalises to nothing.
    check(output.empty() || output.back() != '/', "no trailing slash", input, output);
    check(sanitizeFilePath(output, false) == output, "idempotent", input, output);
}

// Reference: every backslash a slash, then trailing (and optionally leading) slashes dropped.
std::string reference(std::string path, bool removeLeadingSlashes)
{
    // Has to run before the two strips, which look for '/' only: "a\" becomes "a/" here and then
    // "a". Slashes inside the path are kept as they are, so "a//b" stays "a//b".
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    // With the flag set, "\\a\b\" has become "//a/b" by now and ends as "a/b"; without it the
    // result is "//a/b".
    while (removeLeadingSlashes && !path.empty() && path.front() == '/') {
        path.erase(path.begin());
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string directory = provider.ConsumeRandomLengthString(256);
    const std::string relative = provider.ConsumeRemainingBytesAsString();

    for (const bool removeLeading : {false, true}) {
        const std::string sanitized = sanitizeFilePath(directory, removeLeading);
        checkNormalised(directory, sanitized);
        check(sanitized == reference(directory, removeLeading), "matches reference", directory, sanitized);
        if (removeLeading) {
            check(sanitized.empty() || sanitized.front() != '/', "no leading slash", directory, sanitized);
        }
    }

    const File dir(directory);
    const std::string joined = createPathFromFileAndPath(dir, relative);
    checkNormalised(directory + " + " + relative, joined);
    // An empty relative part adds no separator, so the directory's own path is expected. Otherwise
    // the strip runs after the joining: "a" and "b/" give "a/b", and "a" and "/" give "a//", then
    // "a".
    const std::string expected = relative.empty() ? dir.getPath() : reference(dir.getPath() + "/" + relative, false);
    check(joined == expected, "join is directory/relative", directory + " + " + relative, joined);

    // The File constructors go through the same two functions.
    check(File(dir, relative).getPath() == createPathFromFileAndPath(dir, sanitizeFilePath(relative, false)),
          "File(directory, relative)", directory + " + " + relative, File(dir, relative).getPath());
    check(File(joined).getPath() == joined, "File(path) keeps a normalised path", joined, File(joined).getPath());
    return 0;
}
