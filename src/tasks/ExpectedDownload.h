#pragma once

// What the manifest expects of one download: the digests it must match and
// its size. A value only; DownloadFileTask does the checking.

#include <cstdint>
#include <string>

struct ExpectedDownload {
    std::string sha1;
    // "" when the manifest gives none: only the SHA-1 is checked then.
    std::string sha256;
    // The byte size, 0 when unknown; the download never grows past it.
    uint64_t size = 0;
};
