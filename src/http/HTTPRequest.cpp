/*
 * Holds the settings and the response of one transfer and passes the work to the transport created
 * in the constructor. Time-outs, sending and aborting are forwarded to it; the other settings stay
 * here, where the transport can read them through its reference to the request. The callback
 * wrappers let it report without checking whether a callback was set.
 */
#include "http/HTTPRequest.h"

#include "http/HTTPRequestInternalCurl.h"

namespace {
// The transport of this build.
using PlatformTransport = HTTPRequestInternalCurl;
}

HTTPRequest::HTTPRequest(const std::string& url)
    : mUrl(url)
    , mRequestContentType("text/plain")
    , mRequestMethod(Get)
    , mRequestInternal(std::make_unique<PlatformTransport>(*this))
    , mNumberOfDownloadTries(1)
    , mMaximumBodySize(0)
    , mResumeOffset(0)
    , mHasByteRange(false)
    , mRangeFirst(0)
    , mRangeLast(0)
    , mRangeTotal(0)
    , mConnectionShare(nullptr)
{
}

// Members go in reverse order of declaration, so the transport is destroyed before the response.
HTTPRequest::~HTTPRequest() = default;

void HTTPRequest::setTimeOut(unsigned int milliseconds)
{
    // The cast is unchecked: its type must be the one the constructor creates.
    castRequestAs<PlatformTransport>().setTimeOut(milliseconds);
}

void HTTPRequest::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    castRequestAs<PlatformTransport>().setDeadline(deadline);
}

void HTTPRequest::send()
{
    castRequestAs<PlatformTransport>().send();
}

void HTTPRequest::abort()
{
    castRequestAs<PlatformTransport>().abort();
}

std::string HTTPRequest::getVerbAsString() const
{
    switch (mRequestMethod) {
    case Get:
        return "GET";
    case Post:
        return "POST";
    case Put:
        return "PUT";
    case Delete:
        return "DELETE";
    }
    // Reached for values outside the enumerators, which the enum's fixed underlying type allows.
    return "None";
}

std::string HTTPRequest::getCookieDataAsString() const
{
    std::string text;
    for (const auto& cookie : mCookies) {
        if (!text.empty()) {
            text += ' ';
        }
        text += cookie.first + "=" + cookie.second + ";";
    }
    return text;
}

void HTTPRequest::onProgressCallback(uint64_t downloaded, uint64_t total) const
{
    // Calling an empty std::function would throw, hence the test.
    if (mOnProgress) {
        mOnProgress(downloaded, total);
    }
}

void HTTPRequest::onAttemptFailed(int attempt, const std::string& reason) const
{
    if (mOnAttemptFailed) {
        mOnAttemptFailed(attempt, reason);
    }
}

bool HTTPRequest::onBodyStart(uint64_t offset) const
{
    // Without a callback the answer is true, so the attempt goes on.
    return !mOnBodyStart || mOnBodyStart(offset);
}

void HTTPRequest::setResumeFrom(uint64_t offset, const std::string& validator)
{
    mResumeOffset = offset;
    mResumeValidator = validator;
}

void HTTPRequest::setByteRange(uint64_t first, uint64_t last, uint64_t total)
{
    // A separate flag is needed because first and last may both be 0, which asks for the first
    // byte alone.
    mHasByteRange = true;
    mRangeFirst = first;
    mRangeLast = last;
    mRangeTotal = total;
}

uint64_t HTTPRequest::getMaximumBodySize() const
{
    if (mMaximumBodySize != 0) {
        return mMaximumBodySize;
    }
    // Worked out at each call, so the default follows the body's current destination: 16 MiB in
    // memory, 4 GiB for a caller's stream.
    return mResponse.writesToOwnBody() ? kMaximumMemoryBody : kMaximumStreamBody;
}
