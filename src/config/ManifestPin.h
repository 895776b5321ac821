#pragma once

// The mark that this installation has accepted a signed manifest
// ("manifestSigned" in the data folder): from then on it never loads an
// unsigned one, even when its Info.plist later names no key. Written once,
// beside its place and renamed in; only its presence counts. Nothing here throws.

#include <string>

class ManifestPin {
public:
    explicit ManifestPin(std::string path);
    // The data folder's pin.
    static ManifestPin inFolder(const std::string& dataFolder);

    // True unless the file is known to be absent: a folder that cannot be
    // looked into counts as pinned.
    bool present() const;
    // True once the pin is in place.
    bool pin() const;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
