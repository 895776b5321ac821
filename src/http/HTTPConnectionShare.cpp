#include "http/HTTPConnectionShare.h"

#include <curl/curl.h>

#include "http/HTTPRequestInternalCurl.h"

namespace {

// Only the connection cache is shared: cookies, names and TLS sessions stay
// with each request as before.
void* connectionCache()
{
    if (!HTTPRequestInternalCurl::ready()) {
        return nullptr;
    }
    CURLSH* const share = curl_share_init();
    if (share != nullptr && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return nullptr;
    }
    return share;
}

} // namespace

void HTTPConnectionShare::ShareDeleter::operator()(void* share) const
{
    curl_share_cleanup(static_cast<CURLSH*>(share));
}

HTTPConnectionShare::HTTPConnectionShare()
    : mShare(connectionCache())
{
}

HTTPConnectionShare::~HTTPConnectionShare() = default;
