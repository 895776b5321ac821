#include "http/HTTPResponse.h"

HTTPResponse::HTTPResponse()
    : mResponseCode(-100)
    , mStatus(StatusNone)
    , mBody(std::ios::in | std::ios::out | std::ios::binary)
    , mOutputStream(&mBody)
    , mDownloadTries(0)
{
}

void HTTPResponse::resetBody()
{
    mBody.str(std::string());
    mBody.clear();
}
