#pragma once

// The system's proxy settings as the run found them at program start, for the
// runtime report. The transport reads the proxy environment itself; this record
// only tells the log which kinds of proxy are in use, never their values.
// Nothing here reports failure: settings that cannot be read stay empty.

#include <string>

#include "http/ProxyConfig.h"

class LogFile;

class ProxyInformation {
public:
    // The one record of the process, read before the entry routine runs.
    static ProxyInformation instance;

    // Reads the system's proxy settings.
    ProxyInformation();
    explicit ProxyInformation(ProxyConfig config);

    // "Auto configured proxy is used", "Specified proxy is used" and
    // "A Proxy bypass list is used ", each only when its setting is not empty.
    void writeReport(LogFile& log) const;

    std::string mAutoConfigURL;
    // Credentials in the proxy URL are masked: the record never holds a password.
    std::string mManualProxy;
    std::string mBypassList;

private:
    void fetchAll(ProxyConfig& config);
    void _fetchProxyAutoConfigURL(ProxyConfig& config);
    void _fetchManualProxy(ProxyConfig& config);
    void _fetchProxyBypassList(ProxyConfig& config);
};
