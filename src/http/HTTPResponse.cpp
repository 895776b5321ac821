/*
 * A response starts with no result and its output aimed at its own memory, which is emptied
 * between attempts.
 */
#include "http/HTTPResponse.h"

HTTPResponse::HTTPResponse()
    : mResponseCode(-100)
    , mStatus(StatusNone)
    , mBody(std::ios::in | std::ios::out | std::ios::binary)
    , mOutputStream(&mBody)
    , mDownloadTries(0)
    , mRangeAnswer(RangeAnswer::NotAsked)
    , mRangeTotal(0)
{
}

void HTTPResponse::setRangeAnswer(RangeAnswer answer, const std::string& refusal, uint64_t total)
{
    mRangeAnswer = answer;
    mRangeRefusal = refusal;
    mRangeTotal = total;
}

void HTTPResponse::resetBody()
{
    mBody.str(std::string());
    // str() replaces the text but keeps the error flags; with one still set, the next attempt's
    // writes would fail.
    mBody.clear();
}
