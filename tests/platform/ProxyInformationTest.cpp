#include <gtest/gtest.h>

#include "file/LogFile.h"
#include "platform/ProxyInformation.h"
#include "support/LogCursor.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"

namespace {

std::string reportOf(const ProxyInformation& proxies)
{
    TempDir dir;
    {
        LogFile log(dir.file("log.txt"), false, false);
        proxies.writeReport(log);
    }
    return LogCursor(dir.file("log.txt")).text();
}

} // namespace

TEST(ProxyInformation, ReportNamesTheKindsInUseButNoValues)
{
    const struct {
        const char* name;
        ProxyConfig config;
        const char* expected;
    } cases[] = {
        {"nothing set", {}, ""},
        {"auto configuration", {"http://wpad/proxy.pac", "", "", ""}, "Auto configured proxy is used\n"},
        {"https proxy", {"", "http://proxy:3128", "", ""}, "Specified proxy is used\n"},
        {"http proxy", {"", "", "http://proxy:3128", ""}, "Specified proxy is used\n"},
        {"bypass list only", {"", "", "", "localhost,.corp"}, "A Proxy bypass list is used \n"},
        {"everything", {"http://wpad/p.pac", "http://a:1", "http://b:2", "localhost"},
         "Auto configured proxy is used\nSpecified proxy is used\nA Proxy bypass list is used \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportOf(ProxyInformation(c.config)), c.expected) << c.name;
    }
}

TEST(ProxyInformation, CredentialsInTheProxyAreNeverKept)
{
    const struct {
        const char* proxy;
        const char* expected;
    } cases[] = {
        {"http://user:secret@proxy.corp:3128", "http://***@proxy.corp:3128"},
        {"http://user:p%40ss@proxy.corp:3128/", "http://***@proxy.corp:3128/"},
        {"user:secret@proxy.corp:3128", "***@proxy.corp:3128"},
        {"http://proxy.corp:3128/path@x", "http://proxy.corp:3128/path@x"},
        {"http://proxy.corp:3128", "http://proxy.corp:3128"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyInformation(ProxyConfig{"", c.proxy, "", ""}).mManualProxy, c.expected) << c.proxy;
    }
}

TEST(ProxyInformation, ReadsTheProxyEnvironment)
{
    const ScopedEnvironmentVariable https("https_proxy", "http://u:pw@secure:8443");
    const ScopedEnvironmentVariable httpsCapital("HTTPS_PROXY");
    const ScopedEnvironmentVariable http("http_proxy", "http://plain:8080");
    const ScopedEnvironmentVariable all("all_proxy");
    const ScopedEnvironmentVariable allCapital("ALL_PROXY");
    const ScopedEnvironmentVariable noProxy("no_proxy", "localhost,127.0.0.1");
    const ProxyInformation proxies;
    EXPECT_EQ(proxies.mAutoConfigURL, "");
    EXPECT_EQ(proxies.mManualProxy, "http://***@secure:8443");
    EXPECT_EQ(proxies.mBypassList, "localhost,127.0.0.1");

    const ScopedEnvironmentVariable noHttps("https_proxy");
    EXPECT_EQ(ProxyInformation().mManualProxy, "http://plain:8080") << "the http proxy when no https one is set";
}
