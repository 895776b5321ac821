#include "platform/ProxyInformation.h"

#include <ostream>
#include <utility>

#include "file/LogFile.h"
#include "platform/posix/PosixFacilities.h"

ProxyInformation ProxyInformation::instance;

namespace {

// "scheme://user:password@host:port/..." becomes "scheme://***@host:port/...".
std::string maskCredentials(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                                                : authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        return url;
    }
    return url.substr(0, authorityStart) + "***" + url.substr(authorityStart + at);
}

} // namespace

ProxyInformation::ProxyInformation()
{
    ProxyConfig config;
    PosixFacilities::readProxySettings(config);
    fetchAll(config);
}

ProxyInformation::ProxyInformation(ProxyConfig config)
{
    fetchAll(config);
}

void ProxyInformation::fetchAll(ProxyConfig& config)
{
    _fetchProxyAutoConfigURL(config);
    _fetchManualProxy(config);
    _fetchProxyBypassList(config);
}

void ProxyInformation::_fetchProxyAutoConfigURL(ProxyConfig& config)
{
    mAutoConfigURL = config.mAutoConfigURL;
}

// The manifest and downloads go over HTTPS, so its proxy is the one that counts.
void ProxyInformation::_fetchManualProxy(ProxyConfig& config)
{
    mManualProxy = maskCredentials(config.mHttpsProxy.empty() ? config.mHttpProxy : config.mHttpsProxy);
}

void ProxyInformation::_fetchProxyBypassList(ProxyConfig& config)
{
    mBypassList = config.mNoProxy;
}

void ProxyInformation::writeReport(LogFile& log) const
{
    if (!mAutoConfigURL.empty()) {
        log << "Auto configured proxy is used" << std::endl;
    }
    if (!mManualProxy.empty()) {
        log << "Specified proxy is used" << std::endl;
    }
    if (!mBypassList.empty()) {
        log << "A Proxy bypass list is used " << std::endl;
    }
}
