// ZipUnpacker::unpackFile on arbitrary archives, extracting into a fresh
// directory a few levels below the scratch root: after each input nothing may
// exist in the scratch root but the archive, the log, the chain of parent
// directories and what lies inside the target directory, and every link
// there must lead to a place inside the target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unzip.h>
#include <vector>

#include "FuzzCheck.h"
#include "archive/ZipUnpacker.h"
#include "file/File.h"
#include "file/LogFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const kParents[] = {"p1", "p2", "p3", "p4"};
constexpr int kDepth = 5; // the parents plus the target directory itself

// Counts ".." components, with backslashes taken as separators as the path
// join does. An entry with kDepth or more could, if the unpacker let it, climb
// out of the scratch root into the machine's own folders: such inputs are not run.
int parentSteps(const std::string& name)
{
    int steps = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        steps += name.compare(start, end - start, "..") == 0 ? 1 : 0;
        start = end + 1;
    }
    return steps;
}

bool mayClimbOutOfScratch(const std::string& archive)
{
    unzFile zip = unzOpen(archive.c_str());
    if (zip == nullptr) {
        return false;
    }
    bool climbs = false;
    std::vector<char> name(65536);
    int status = unzGoToFirstFile(zip);
    for (int i = 0; status == UNZ_OK && i < 100000 && !climbs; ++i) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        name.back() = '\0';
        climbs = parentSteps(name.data()) >= kDepth;
        status = unzGoToNextFile(zip);
    }
    unzClose(zip);
    return climbs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TempDir dir;
    const std::string archivePath = dir.file("package.zip");
    fuzzWriteFile(archivePath, data, size);
    if (mayClimbOutOfScratch(archivePath)) {
        return -1;
    }
    fs::path target = dir.path();
    std::vector<fs::path> allowed{archivePath, dir.file("log.txt")};
    for (const char* parent : kParents) {
        target /= parent;
        allowed.push_back(target);
    }
    fs::create_directories(target);
    target /= "out";

    bool result = false;
    {
        LogFile log(dir.file("log.txt"), false, false);
        result = ZipUnpacker::unpackFile(File(archivePath), File(target.string()), ZipUnpacker::Options(), log);
    }
    const std::string lastLine = fuzzLastLine(fuzzReadFile(dir.file("log.txt")));
    fuzzCheck(result == (lastLine == "Unpack successful"), "result " + std::to_string(result) + " but log says " + lastLine);
    fuzzCheck(fs::is_directory(target), "target directory exists");

    const std::string inside = target.string() + "/";
    const std::string canonicalTarget = fs::canonical(target).string();
    const std::string insideCanonical = canonicalTarget + "/";
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const bool isAllowed = path == target || path.string().compare(0, inside.size(), inside) == 0 ||
                               std::find(allowed.begin(), allowed.end(), path) != allowed.end();
        fuzzCheck(isAllowed, "written outside the target directory: " + path.string());
        if (it->is_symlink()) {
            std::error_code error;
            const std::string resolved = fs::weakly_canonical(path, error).string();
            fuzzCheck(!error && (resolved == canonicalTarget || resolved.compare(0, insideCanonical.size(),
                                                                                insideCanonical) == 0),
                      "a link leads outside the target directory: " + path.string() + " -> " + resolved);
        }
    }
    return 0;
}
