#pragma once

// Opens the runtime's JVM library on a thread of its own from construction
// on, exactly as the Java host will (same path, lazy binding), so that the
// loader's work runs while the manifest is fetched; the destructor waits for
// it and closes this reference. Nothing is logged: when the library cannot be
// opened, the Java host finds that out again and says so.

#include <memory>
#include <string>
#include <thread>

class File;

class JavaLibraryPreload {
public:
    // `library` relative to the current directory, as the Java host gets it.
    explicit JavaLibraryPreload(const File& library);
    ~JavaLibraryPreload();
    JavaLibraryPreload(const JavaLibraryPreload&) = delete;
    JavaLibraryPreload& operator=(const JavaLibraryPreload&) = delete;

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, LibraryCloser> mHandle;  // written by the thread only
    std::thread mThread;
};
