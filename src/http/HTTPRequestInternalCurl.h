#pragma once

// The libcurl transport behind HTTPRequest. send() runs the attempts on the
// calling thread through a curl multi handle, so body bytes and progress calls
// arrive on that thread; abort() may come from any thread. Outcomes go into the
// request's response (status and code); nothing is thrown or logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "http/CurlLibrary.h"
#include "http/HTTPRequestInternal.h"
#include "http/HTTPResponse.h"

class HTTPRequest;

class HTTPRequestInternalCurl : public HTTPRequestInternal {
public:
    explicit HTTPRequestInternalCurl(HTTPRequest& request);
    ~HTTPRequestInternalCurl() override;

    void send();
    void abort();
    void setTimeOut(unsigned int milliseconds) { mTimeOut = milliseconds; }

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { CurlLibrary::get()->multiCleanup(multi); }
    };
    struct EasyDeleter {
        void operator()(CURL* easy) const { CurlLibrary::get()->easyCleanup(easy); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { CurlLibrary::get()->slistFreeAll(list); }
    };
    using Easy = std::unique_ptr<CURL, EasyDeleter>;
    using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
    using Clock = std::chrono::steady_clock;

    HeaderList buildHeaders() const;
    Easy createEasy(curl_slist* headers);
    HTTPResponse::Status runAttempt(curl_slist* headers);
    HTTPResponse::Status driveTransfer(CURL* easy);
    bool finishedTransfer(CURL* easy, HTTPResponse::Status& result);
    size_t receiveBody(const char* data, size_t length);
    bool idleTooLong() const;

    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);

    std::mutex mMutex;
    HTTPRequest& mHTTPRequest;
    unsigned int mTimeOut;
    std::unique_ptr<CURLM, MultiDeleter> mMulti;
    bool mSending;  // guarded by mMutex
    std::atomic<bool> mAbortRequested;

    // State of the running attempt; touched only on the sending thread.
    CURL* mEasy;
    uint64_t mTotalReadBytes;
    int64_t mResponseSize;
    bool mResponseSizeKnown;
    Clock::time_point mLastActivity;
};
