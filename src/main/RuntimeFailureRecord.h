#pragma once

// Remembers, in the application data folder, a start of the Java launcher that
// never reached its VM: a runtime that cannot be opened or whose VM cannot be
// created (the VM may even end the process). The next start whose manifest
// loads hands over to the updater to install the native package again,
// although its digest is current. The record also names the release (what the
// manifest names for the native package) a repair was handed over for, so
// that a release whose own runtime cannot start is downloaded once, not at
// every start. Nothing here fails loudly: a record that cannot be written only
// loses the repair.

#include <string>

class RuntimeFailureRecord {
public:
    // The record in the application data folder named `dataFolderName`.
    static RuntimeFailureRecord inAppFolder(const std::string& dataFolderName);
    explicit RuntimeFailureRecord(std::string path);

    bool exists() const;
    // The release a repair was handed over for since the VM last started; ""
    // when none was.
    std::string repairedRelease() const;
    // Whether the runtime was installed anew since the repair was handed over:
    // its version directory is another one than then. A repair whose download
    // or install failed repaired nothing, and the release may be tried again.
    bool repairInstalled() const;
    // A failure is recorded, and `release` was not repaired since.
    bool asksRepairOf(const std::string& release) const;
    // Before the runtime is tried; names the runtime home for whoever reads it
    // and keeps the repaired release.
    void write(const std::string& runtimeHome) const;
    // When a repair of `release` is handed over; notes which directory the
    // runtime at `runtimeHome` ("": the one recorded) is at that moment.
    void noteRepairOf(const std::string& release, const std::string& runtimeHome = "") const;
    // Once the VM was created: what fails later, a new runtime cannot mend.
    void clear() const;

    const std::string& path() const { return mPath; }

private:
    // The record's lines: the runtime home, the repaired release, and which
    // directory the runtime was when the repair was handed over.
    void replaceWith(const std::string& runtimeHome, const std::string& release, const std::string& before) const;
    std::string line(int number) const;

    const std::string mPath;
};
