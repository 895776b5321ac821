#pragma once

// Remembers, in the application data folder, a start of the Java launcher that
// never reached its main method: a runtime that cannot be opened or whose VM
// cannot be created (the VM may even end the process). The next start whose
// manifest loads hands over to the updater to install the native package
// again, although its digest is current. Nothing here fails loudly: a record
// that cannot be written only loses the repair.

#include <string>

class RuntimeFailureRecord {
public:
    // The record in the application data folder named `dataFolderName`.
    static RuntimeFailureRecord inAppFolder(const std::string& dataFolderName);
    explicit RuntimeFailureRecord(std::string path);

    bool exists() const;
    // Before the runtime is tried; names the runtime home for whoever reads it.
    void write(const std::string& runtimeHome) const;
    // Once the runtime has started the Java launcher.
    void clear() const;

    const std::string& path() const { return mPath; }

private:
    const std::string mPath;
};
