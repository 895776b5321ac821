#pragma once

// The libcurl transport behind HTTPRequest. send() runs the attempts on the
// calling thread through a curl multi handle, so body bytes and progress calls
// arrive on that thread; abort() may come from any thread. Outcomes go into the
// request's response (status and code), and each failed attempt's reason to
// the request's attempt-failed callback; nothing is thrown or logged here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "http/HTTPRequestInternal.h"
#include "http/HTTPResponse.h"

class HTTPRequest;

class HTTPRequestInternalCurl : public HTTPRequestInternal {
public:
    explicit HTTPRequestInternalCurl(HTTPRequest& request);
    ~HTTPRequestInternalCurl() override;

    // Whether libcurl is initialised, which it is once per process on the first call.
    static bool ready();

    void send();
    void abort();
    void setTimeOut(unsigned int milliseconds) { mTimeOut = milliseconds; }
    // All tries together end by then; none is started after it.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { mDeadline = deadline; }

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    using Easy = std::unique_ptr<CURL, EasyDeleter>;
    using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
    using Clock = std::chrono::steady_clock;

    // What the head of the answer at hand says about byte ranges.
    struct RangeHead {
        bool acceptsBytes = false;
        std::string entityTag;
        std::string lastModified;
        std::string contentRange;
        std::string contentType;
    };

    HeaderList buildHeaders() const;
    Easy createEasy(curl_slist* headers);
    HTTPResponse::Status runAttempt(curl_slist* headers);
    HTTPResponse::Status driveTransfer(CURL* easy);
    bool finishedTransfer(CURL* easy, HTTPResponse::Status& result);
    uint64_t askedOffset() const;
    bool startBody();
    // For a byte range: whether the head at hand announces exactly that range;
    // else says why not in mRangeRefusal.
    bool announcesAskedRange(long code);
    uint64_t rangeLength() const;
    // Where counting body bytes starts: the whole resource's offset of a
    // resumed answer, 0 for a byte range, whose cap and progress are its own.
    uint64_t countedFrom() const;
    void finishRange(HTTPResponse::Status status);
    std::string failureOf(CURLcode code) const;
    size_t receiveBody(const char* data, size_t length);
    void receiveHeader(const char* data, size_t length);
    bool flushBody();
    bool writeFailed(std::ostream& stream);
    bool deadlinePassed() const;
    bool idleTooLong() const;
    // Counts received bytes for the speed floor.
    void noteReceived(size_t length);
    // Why the running attempt must end now for its pace; "" while it may go on.
    std::string paceFailure() const;
    // A window that ended with enough bytes makes room for the next.
    void moveFloorWindowOn();

    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);

    std::mutex mMutex;
    HTTPRequest& mHTTPRequest;
    unsigned int mTimeOut;
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
    std::unique_ptr<CURLM, MultiDeleter> mMulti;
    bool mSending;  // guarded by mMutex
    std::atomic<bool> mAbortRequested;

    // State of the running attempt; touched only on the sending thread.
    int mAttemptIndex = 0;
    CURL* mEasy;
    // The speed floor's window: since its start (the first byte, then each
    // time-out's length), how many bytes came.
    std::optional<Clock::time_point> mFloorWindowStart;
    uint64_t mFloorWindowBytes = 0;
    // An in-memory body (the manifest, its signature) must be whole by then.
    std::optional<Clock::time_point> mAttemptDeadline;
    uint64_t mMaximumBodySize;
    uint64_t mReceivedBytes;
    uint64_t mTotalReadBytes;
    int64_t mResponseSize;
    bool mResponseSizeKnown;
    // A stream that was failed before send() (a target that could not be
    // opened) loses the bytes, as it always did; one that fails during send()
    // (a full disk) fails the attempt, and every later one, with this errno.
    bool mStreamGoodAtStart;
    int mWriteError;
    // The last Location header, to name a redirect that was refused.
    std::string mLocation;
    RangeHead mRangeHead;
    bool mBodyStarted;
    // Where the attempt's body starts in the whole resource.
    uint64_t mBodyOffset;
    // Why the answer is not the byte range asked for; "" while it may be.
    std::string mRangeRefusal;
    uint64_t mRangeTotal = 0;
    // Why the attempt failed, when known better than by libcurl's code.
    std::string mFailure;
    char mErrorText[CURL_ERROR_SIZE];
    Clock::time_point mLastActivity;
};
