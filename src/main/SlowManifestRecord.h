#pragma once

// Remembers, in the application data folder, a start that gave up on the
// manifest after the short wait it allows when the installed parts could start
// instead. The next start gives the manifest the full time, or a server that is
// always a little slower than the short wait would never update anyone; the
// record goes once a manifest loaded in time. Nothing here fails loudly: a
// record that cannot be written only keeps the short wait.

#include <string>

class SlowManifestRecord {
public:
    // The record in the application data folder.
    static SlowManifestRecord inAppFolder(const std::string& dataFolderName);
    explicit SlowManifestRecord(std::string path);

    bool exists() const;
    // Made beside the record and renamed over it, so it is never seen half written.
    // `waitedMs` says for whoever reads it how long the start waited.
    bool write(unsigned int waitedMs) const;
    void clear() const;

    const std::string& path() const { return mPath; }

private:
    const std::string mPath;
};
