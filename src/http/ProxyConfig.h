#pragma once

// What the system's proxy settings hold, as the platform's facility reads them;
// a setting that is not made stays empty.

#include <string>

struct ProxyConfig {
    std::string mAutoConfigURL;
    std::string mHttpsProxy;
    std::string mHttpProxy;
    std::string mNoProxy;
};
