#include "http/CurlLibrary.h"

#include <dlfcn.h>
#include <time.h>

#include <mutex>

#include "http/CurlLoadOrder.h"

namespace {

// Long enough for a thread that waited for the loader to wake and take it.
const long pauseNanoseconds = 200 * 1000;

void openDependenciesOneByOne()
{
    for (const char* name : {LARKSPIRE_CURL_DEPENDENCIES}) {
        // Kept open for good, as libcurl keeps them; one that is missing is
        // loaded, or found missing, with libcurl itself.
        dlopen(name, RTLD_NOW | RTLD_LOCAL);
        const timespec pause{0, pauseNanoseconds};
        nanosleep(&pause, nullptr);
    }
}

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

const CurlLibrary* CurlLibrary::get()
{
    return load(false);
}

const CurlLibrary* CurlLibrary::openSharingTheLoader()
{
    return load(true);
}

// Opened once, by whichever call comes first; curl_global_init, which is not
// thread-safe, runs once too.
const CurlLibrary* CurlLibrary::load(bool shareLoader)
{
    static std::once_flag once;
    static const CurlLibrary* opened = nullptr;
    std::call_once(once, [shareLoader] {
        static CurlLibrary instance;
        opened = instance.open(shareLoader) ? &instance : nullptr;
    });
    return opened;
}

bool CurlLibrary::open(bool shareLoader)
{
    if (shareLoader) {
        openDependenciesOneByOne();
    }
    // Never closed: libcurl keeps global state until the process ends.
    void* const library = dlopen(LARKSPIRE_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    CURLcode (*globalInit)(long) = nullptr;
    const bool resolved = resolve(library, "curl_global_init", globalInit) &&
                          resolve(library, "curl_easy_setopt", easySetopt) &&
                          resolve(library, "curl_easy_getinfo", easyGetinfo) &&
                          resolve(library, "curl_easy_init", easyInit) &&
                          resolve(library, "curl_easy_cleanup", easyCleanup) &&
                          resolve(library, "curl_multi_init", multiInit) &&
                          resolve(library, "curl_multi_cleanup", multiCleanup) &&
                          resolve(library, "curl_multi_add_handle", multiAddHandle) &&
                          resolve(library, "curl_multi_remove_handle", multiRemoveHandle) &&
                          resolve(library, "curl_multi_perform", multiPerform) &&
                          resolve(library, "curl_multi_poll", multiPoll) &&
                          resolve(library, "curl_multi_wakeup", multiWakeup) &&
                          resolve(library, "curl_multi_info_read", multiInfoRead) &&
                          resolve(library, "curl_slist_append", slistAppend) &&
                          resolve(library, "curl_slist_free_all", slistFreeAll);
    return resolved && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
