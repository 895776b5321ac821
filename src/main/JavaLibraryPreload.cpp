#include "main/JavaLibraryPreload.h"

#include <dlfcn.h>

#include <system_error>

#include "file/File.h"
#include "main/JavaHost.h"

void JavaLibraryPreload::LibraryCloser::operator()(void* handle) const
{
    dlclose(handle);
}

JavaLibraryPreload::JavaLibraryPreload(const File& library)
{
    // Resolved here: the current directory may change before the thread runs.
    const std::string path = javaLibraryOpenPath(library.getPath());
    try {
        mThread = std::thread([this, path] { mHandle.reset(dlopen(path.c_str(), RTLD_LAZY)); });
    } catch (const std::system_error&) {
        // No thread: the Java host opens the library itself, as it always does.
    }
}

JavaLibraryPreload::~JavaLibraryPreload()
{
    if (mThread.joinable()) {
        mThread.join();
    }
}
