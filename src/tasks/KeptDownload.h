#pragma once

// A download that a cancel cut short stays on disk for the next run, with the
// server's validator for it beside it in "<download>.validator", so that the
// next run asks only for the rest with If-Range. The validator alone is never
// trusted: the digests are still over the whole file. Failures are booleans
// and empty strings; nothing here throws.

#include <string>

class KeptDownload {
public:
    explicit KeptDownload(const std::string& downloadPath);

    // The validator kept for the download; empty when there is none, or no
    // bytes of the download are left to go on from.
    std::string validator() const;
    // Writes the validator beside the download, whole or not at all.
    bool keep(const std::string& validator) const;
    // Removes the validator, and a write of it that was cut short: the
    // download is no longer resumed.
    void forget() const;

private:
    std::string temporaryPath() const;

    std::string mDownloadPath;
    std::string mValidatorPath;
};
