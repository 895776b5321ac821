#include "config/ManifestKeysRecord.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "archive/Base64.h"
#include "file/CFile.h"
#include "os/ReplacingWrite.h"
#include "settings/ManifestKeys.h"

namespace {

// 16 keys of 44 characters and their line ends, with room to spare.
constexpr std::size_t kMostBytes = 4096;

} // namespace

ManifestKeysRecord::ManifestKeysRecord(std::string path)
    : mPath(std::move(path))
{
}

ManifestKeysRecord ManifestKeysRecord::inFolder(const std::string& dataFolder)
{
    return ManifestKeysRecord(dataFolder + "/manifestKeys");
}

ManifestKeysRecord::State ManifestKeysRecord::read(std::vector<std::string>& keys) const
{
    keys.clear();
    errno = 0;
    const CFile file = openCFile(mPath, "rb");
    if (!file) {
        // ENOTDIR: the data folder is no directory, so nothing can be in it.
        return errno == ENOENT || errno == ENOTDIR ? State::Absent : State::Damaged;
    }
    std::string text(kMostBytes + 1, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file.get()));
    // A directory opens, and fails at the read.
    if (std::ferror(file.get()) != 0 || text.size() > kMostBytes) {
        return State::Damaged;
    }
    return ManifestKeys::parseList(text, ManifestKeys::kMostListed, keys) ? State::Read : State::Damaged;
}

bool ManifestKeysRecord::write(const std::vector<std::string>& keys) const
{
    std::string text;
    for (const std::string& key : keys) {
        text += Base64::encode(key) + "\n";
    }
    return !keys.empty() && keys.size() <= ManifestKeys::kMostListed && ReplacingWrite::replaceWith(mPath, text);
}
