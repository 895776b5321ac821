#include "http/CurlLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "http/CurlLoadOrder.h"

namespace {

bool loaded(const char* name)
{
    void* const handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// The load order comes from this machine's ldd at build time: it must name
// real libraries (OpenSSL's among them, the transport's TLS), and opening
// libcurl through it must give the same library as a plain first use.
TEST(CurlLibraryTest, OpensLibcurlOneDependencyAtATime)
{
    const CurlLibrary* const library = CurlLibrary::openSharingTheLoader();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(CurlLibrary::get(), library);
    EXPECT_TRUE(loaded(LARKSPIRE_CURL_SONAME));

    bool hasSsl = false;
    for (const char* name : {LARKSPIRE_CURL_DEPENDENCIES}) {
        EXPECT_TRUE(loaded(name)) << name;
        hasSsl = hasSsl || std::string(name).rfind("libssl.so", 0) == 0;
    }
    EXPECT_TRUE(hasSsl);
}

} // namespace
