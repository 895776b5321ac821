#pragma once

// libcurl, opened when the first transfer needs it instead of when the
// program starts. Its dependencies (two TLS stacks, Kerberos, LDAP, SSH, ...)
// take milliseconds to load, which the launcher would otherwise spend before
// main() and so before it can start creating its VM; opened here, they load
// while the VM is being created. Only the functions the transport calls.

#include <curl/curl.h>

class CurlLibrary {
public:
    // The library, opened and initialised (curl_global_init) on the first
    // call, from any thread; nullptr when it cannot be opened or initialised.
    static const CurlLibrary* get();

    // Opens it now, as get() would, but one library of its dependencies at a
    // time with a pause after each. The dynamic loader serves one dlopen,
    // dlsym or dladdr at a time, and a VM being created on another thread
    // needs it now and then: it then waits for one library at most, not for
    // all of them. The launcher's main thread, which has time to spare while
    // its VM is created, calls this before its first transfer.
    static const CurlLibrary* openSharingTheLoader();

    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    CURLM* (*multiInit)() = nullptr;
    CURLMcode (*multiCleanup)(CURLM*) = nullptr;
    CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
    CURLMcode (*multiWakeup)(CURLM*) = nullptr;
    CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;

private:
    CurlLibrary() = default;
    static const CurlLibrary* load(bool shareLoader);
    bool open(bool shareLoader);
};
