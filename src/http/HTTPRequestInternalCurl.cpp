#include "http/HTTPRequestInternalCurl.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "http/CurlLibrary.h"
#include "http/HTTPRequest.h"

namespace {

// Valid once a multi handle exists: every call below comes after one.
const CurlLibrary& curl()
{
    return *CurlLibrary::get();
}

// libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
std::string headerLine(const std::string& name, const std::string& value)
{
    return value.empty() ? name + ";" : name + ": " + value;
}

// Only http and https, also after redirects: a manifest must not be able to
// send us to file:// or any other scheme.
void restrictProtocolsToHttp(CURL* easy)
{
    curl().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easySetopt(easy, CURLOPT_MAXREDIRS, 10L);
}

// Peer and host are always verified. SSL_CERT_FILE names the CA bundle to
// trust instead of the system's (tests and private mirrors).
void setTlsOptions(CURL* easy)
{
    curl().easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (caFile != nullptr && *caFile != '\0') {
        curl().easySetopt(easy, CURLOPT_CAINFO, caFile);
    }
}

void setTransferOptions(CURL* easy, unsigned int timeOut)
{
    // Keeps libcurl's own time-outs from using signals in a threaded process.
    curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Connecting may take the idle time-out; the transfer itself has no cap,
    // the idle check in driveTransfer ends it only when bytes stop coming.
    curl().easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeOut));
    curl().easySetopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
}

void setMethodAndBody(CURL* easy, const HTTPRequest& request)
{
    const std::string verb = request.getVerbAsString();
    const std::string& body = request.getRequestBody();
    if (!body.empty()) {
        curl().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl().easySetopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    }
    if (verb != "GET" || !body.empty()) {
        curl().easySetopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
}

}  // namespace

HTTPRequestInternalCurl::HTTPRequestInternalCurl(HTTPRequest& request)
    : mHTTPRequest(request)
    , mTimeOut(30000)
    , mMulti(CurlLibrary::get() != nullptr ? CurlLibrary::get()->multiInit() : nullptr)
    , mSending(false)
    , mAbortRequested(false)
    , mEasy(nullptr)
    , mTotalReadBytes(0)
    , mResponseSize(-1)
    , mResponseSizeKnown(false)
{
}

HTTPRequestInternalCurl::~HTTPRequestInternalCurl() = default;

void HTTPRequestInternalCurl::send()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mSending = true;
        mAbortRequested = false;
    }
    mHTTPRequest.setResponseStatus(HTTPResponse::StatusInProgress);
    // Without libcurl every attempt fails, as without a network.
    const HeaderList headers = mMulti ? buildHeaders() : HeaderList();
    for (int attempt = 0; attempt < mHTTPRequest.getNumberOfTries(); ++attempt) {
        mTotalReadBytes = 0;
        mHTTPRequest.addDownloadTry();
        mHTTPRequest.getResponseModify().resetBody();
        const HTTPResponse::Status status = runAttempt(headers.get());
        mHTTPRequest.setResponseStatus(status);
        if (status != HTTPResponse::StatusFailed) {
            break;
        }
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    mSending = false;
}

void HTTPRequestInternalCurl::abort()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    if (!mSending) {
        return;
    }
    mAbortRequested = true;
    // Ends the running curl_multi_poll, or makes the next one return at once.
    if (mMulti) {
        curl().multiWakeup(mMulti.get());
    }
}

HTTPRequestInternalCurl::HeaderList HTTPRequestInternalCurl::buildHeaders() const
{
    const std::string lines[] = {
        headerLine("Cookie", mHTTPRequest.getCookieDataAsString()),
        headerLine("Content-Type", mHTTPRequest.getRequestContentType()),
        "Charset: utf-8",
        "User-Agent: Larkspire/OSX",
        // No "Expect: 100-continue" round trip before a body.
        "Expect:",
    };
    HeaderList list;
    for (const std::string& line : lines) {
        curl_slist* const extended = curl().slistAppend(list.get(), line.c_str());
        if (extended == nullptr) {
            return list;
        }
        list.release();
        list.reset(extended);
    }
    return list;
}

HTTPRequestInternalCurl::Easy HTTPRequestInternalCurl::createEasy(curl_slist* headers)
{
    Easy easy(curl().easyInit());
    if (!easy) {
        return easy;
    }
    CURL* const handle = easy.get();
    curl().easySetopt(handle, CURLOPT_URL, mHTTPRequest.getURL().c_str());
    restrictProtocolsToHttp(handle);
    setTlsOptions(handle);
    setTransferOptions(handle, mTimeOut);
    setMethodAndBody(handle, mHTTPRequest);
    curl().easySetopt(handle, CURLOPT_HTTPHEADER, headers);
    curl().easySetopt(handle, CURLOPT_WRITEFUNCTION, &HTTPRequestInternalCurl::onBody);
    curl().easySetopt(handle, CURLOPT_WRITEDATA, this);
    curl().easySetopt(handle, CURLOPT_HEADERFUNCTION, &HTTPRequestInternalCurl::onHeader);
    curl().easySetopt(handle, CURLOPT_HEADERDATA, this);
    return easy;
}

HTTPResponse::Status HTTPRequestInternalCurl::runAttempt(curl_slist* headers)
{
    // A URL with a zero byte would reach libcurl cut short: a different address.
    if (!mMulti || mHTTPRequest.getURL().find('\0') != std::string::npos) {
        return HTTPResponse::StatusFailed;
    }
    const Easy easy = createEasy(headers);
    if (!easy || curl().multiAddHandle(mMulti.get(), easy.get()) != CURLM_OK) {
        return HTTPResponse::StatusFailed;
    }
    mEasy = easy.get();
    mResponseSize = -1;
    mResponseSizeKnown = false;
    mLastActivity = Clock::now();
    const HTTPResponse::Status status = driveTransfer(easy.get());
    curl().multiRemoveHandle(mMulti.get(), easy.get());
    mEasy = nullptr;
    return status;
}

HTTPResponse::Status HTTPRequestInternalCurl::driveTransfer(CURL* easy)
{
    HTTPResponse::Status result = HTTPResponse::StatusFailed;
    while (true) {
        if (mAbortRequested) {
            return HTTPResponse::StatusAborted;
        }
        int running = 0;
        if (curl().multiPerform(mMulti.get(), &running) != CURLM_OK) {
            return HTTPResponse::StatusFailed;
        }
        if (finishedTransfer(easy, result) || running == 0) {
            return result;
        }
        if (mAbortRequested) {
            return HTTPResponse::StatusAborted;
        }
        if (idleTooLong()) {
            return HTTPResponse::StatusFailed;
        }
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mLastActivity);
        const long long left = static_cast<long long>(mTimeOut) - idle.count();
        const int wait = static_cast<int>(std::clamp(left, 1LL, 1000LL));
        if (curl().multiPoll(mMulti.get(), nullptr, 0, wait, nullptr) != CURLM_OK) {
            return HTTPResponse::StatusFailed;
        }
    }
}

bool HTTPRequestInternalCurl::finishedTransfer(CURL* easy, HTTPResponse::Status& result)
{
    int queued = 0;
    while (CURLMsg* const message = curl().multiInfoRead(mMulti.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != easy) {
            continue;
        }
        if (message->data.result != CURLE_OK) {
            result = HTTPResponse::StatusFailed;
            return true;
        }
        long code = 0;
        curl().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        mHTTPRequest.setResponse(static_cast<int>(code));
        result = HTTPResponse::StatusCompleted;
        return true;
    }
    return false;
}

bool HTTPRequestInternalCurl::idleTooLong() const
{
    return Clock::now() - mLastActivity >= std::chrono::milliseconds(mTimeOut);
}

size_t HTTPRequestInternalCurl::receiveBody(const char* data, size_t length)
{
    mLastActivity = Clock::now();
    if (!mResponseSizeKnown) {
        curl_off_t size = -1;
        curl().easyGetinfo(mEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        mResponseSize = size;
        mResponseSizeKnown = true;
    }
    // A stream in a failed state loses the bytes; the caller checks the result.
    mHTTPRequest.getResponseModify().getOutputStream().write(data, static_cast<std::streamsize>(length));
    if (mResponseSize != 0) {
        mTotalReadBytes += length;
        mHTTPRequest.onProgressCallback(mTotalReadBytes, static_cast<uint64_t>(mResponseSize));
    }
    return length;
}

size_t HTTPRequestInternalCurl::onBody(char* data, size_t size, size_t count, void* self)
{
    // No exception may cross into libcurl; a throwing stream or progress
    // callback fails the attempt instead.
    try {
        return static_cast<HTTPRequestInternalCurl*>(self)->receiveBody(data, size * count);
    } catch (...) {
        return 0;
    }
}

size_t HTTPRequestInternalCurl::onHeader(char*, size_t size, size_t count, void* self)
{
    static_cast<HTTPRequestInternalCurl*>(self)->mLastActivity = Clock::now();
    return size * count;
}
