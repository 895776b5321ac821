#include "tasks/KeptDownload.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "os/DescriptorStream.h"

namespace {

// ETags and Last-Modified dates are short; anything longer is no validator of ours.
constexpr std::streamsize kMaximumValidator = 1024;

} // namespace

KeptDownload::KeptDownload(const std::string& downloadPath)
    : mDownloadPath(downloadPath)
    , mValidatorPath(downloadPath + ".validator")
{
}

std::string KeptDownload::validator() const
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(mDownloadPath, error) ||
        std::filesystem::file_size(mDownloadPath, error) == 0 || error) {
        return std::string();
    }
    std::ifstream file(mValidatorPath, std::ios::binary);
    std::string text(static_cast<size_t>(kMaximumValidator) + 1, '\0');
    file.read(&text[0], kMaximumValidator + 1);
    const std::streamsize count = file.gcount();
    if (count <= 0 || count > kMaximumValidator || text.find('\n') != static_cast<size_t>(count - 1)) {
        return std::string();
    }
    return text.substr(0, static_cast<size_t>(count - 1));
}

bool KeptDownload::keep(const std::string& validator) const
{
    if (validator.empty() || validator.find('\n') != std::string::npos ||
        validator.size() > static_cast<size_t>(kMaximumValidator) - 1) {
        return false;
    }
    // Written beside it, then renamed over: a cut-short write is never read.
    const std::string temporary = temporaryPath();
    {
        // Never through a link someone left at the temporary name.
        DescriptorStream file;
        file.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        file << validator << '\n';
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), mValidatorPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void KeptDownload::forget() const
{
    std::remove(mValidatorPath.c_str());
    // What a write cut short by a crash left.
    std::remove(temporaryPath().c_str());
}

std::string KeptDownload::temporaryPath() const
{
    return mValidatorPath + "_tmp";
}
