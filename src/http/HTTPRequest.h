#pragma once

// One blocking HTTP transfer: build it for a URL, configure it, send() once,
// then read getResponse(). Nothing here throws or logs; the outcome is the
// response's status and code (an HTTP error code is a completed transfer).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "http/HTTPRequestInternal.h"
#include "http/HTTPResponse.h"

class HTTPConnectionShare;

class HTTPRequest {
public:
    // A fixed underlying type, so any int is a valid value ("None" beyond Delete).
    enum RequestMethod : int {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };

    using ProgressCallback = std::function<void(uint64_t downloaded, uint64_t total)>;
    // attempt counts from 1; reason says why it failed, e.g. libcurl's error
    // text, a refused redirect or a failed write.
    using AttemptFailedCallback = std::function<void(int attempt, const std::string& reason)>;
    // offset: where in the whole resource the answer's body starts, the
    // asked-for offset for a 206 to a resumed request and 0 for any other
    // answer. False fails the attempt.
    using BodyStartCallback = std::function<bool(uint64_t offset)>;

    // The most body bytes one attempt takes unless setMaximumBodySize says
    // otherwise: a body kept in memory (the manifest), and one written to a
    // caller's stream (a download into a file).
    static constexpr uint64_t kMaximumMemoryBody = uint64_t{16} << 20;
    static constexpr uint64_t kMaximumStreamBody = uint64_t{4} << 30;

    explicit HTTPRequest(const std::string& url);
    ~HTTPRequest();
    // The transport keeps a reference to this object.
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    void setNumberOfDownloadTries(int tries) { mNumberOfDownloadTries = tries; }
    int getNumberOfTries() const { return mNumberOfDownloadTries; }
    // Idle time-out of each attempt in milliseconds (default 30000): any stretch
    // without received bytes may last this long, and connecting too, except on
    // the first attempt, which connects within 10 s. Bytes must also keep up a
    // floor of 1 KiB in 30 s (scaled to a shorter time-out), measured over
    // windows of the time-out from the first byte on; and a body kept in memory
    // must be whole within the connecting time plus one time-out.
    void setTimeOut(unsigned int milliseconds);
    // Ends the whole request, all its tries, by `deadline`: an attempt still
    // running then fails, and no other is started.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    // The stream belongs to the caller and must outlive send().
    void setOutputStream(std::ostream& stream) { mResponse.setOutputStream(stream); }
    void setOnProgress(const ProgressCallback& callback) { mOnProgress = callback; }
    // Called on the sending thread after each attempt that failed (not after
    // an abort, nor after an HTTP error code, which completes the attempt).
    void setOnAttemptFailed(const AttemptFailedCallback& callback) { mOnAttemptFailed = callback; }
    // An attempt that receives more body bytes than this fails at once. 0
    // goes back to the default for where the body goes.
    // The cap counts from the start of the whole resource, also when a
    // resumed answer brings only its rest.
    void setMaximumBodySize(uint64_t bytes) { mMaximumBodySize = bytes; }
    uint64_t getMaximumBodySize() const;
    // Asks only for the bytes from `offset` on (Range), and only while the
    // resource is still the one `validator` names (If-Range, an ETag or a
    // Last-Modified date from an earlier answer); otherwise the server sends
    // all of it. Offset 0 asks for all of it. Progress then counts the whole
    // resource, the bytes before the offset included, when the answer is a 206.
    void setResumeFrom(uint64_t offset, const std::string& validator);
    uint64_t getResumeOffset() const { return mResumeOffset; }
    // Asks for exactly the bytes [first, last] of the resource, one "Range:
    // bytes=first-last" header, in place of any resume offset. Whether the
    // answer is that range shows in getResponse().getRangeAnswer(); an answer
    // that is not (the whole resource, 416, another range, several ranges, too
    // few bytes) completes without taking its body, so the caller can fall
    // back to the whole resource. Its bytes then may have gone to a caller's
    // stream in part: they are not the range. The body cap and the progress
    // count the range's bytes alone. Needs first <= last. With a `total`
    // other than 0, a range of a resource of another size is not the range.
    void setByteRange(uint64_t first, uint64_t last, uint64_t total = 0);
    bool hasByteRange() const { return mHasByteRange; }
    uint64_t getRangeFirst() const { return mRangeFirst; }
    uint64_t getRangeLast() const { return mRangeLast; }
    uint64_t getRangeTotal() const { return mRangeTotal; }
    // The share must outlive this request (see HTTPConnectionShare).
    void setConnectionShare(HTTPConnectionShare& share) { mConnectionShare = &share; }
    HTTPConnectionShare* getConnectionShare() const { return mConnectionShare; }
    const std::string& getResumeValidator() const { return mResumeValidator; }
    // Called on the sending thread once per attempt, when the final answer's
    // head is in and before its first body byte (for an empty body: when it
    // completes), so the caller can cut its stream back to where the body
    // belongs. Not called for an attempt that fails before that.
    void setOnBodyStart(const BodyStartCallback& callback) { mOnBodyStart = callback; }
    void setRequestBody(const std::string& body) { mRequestBody = body; }
    void setRequestContentType(const std::string& type) { mRequestContentType = type; }
    void setRequestMethod(RequestMethod method) { mRequestMethod = method; }
    void setCookie(const std::string& name, const std::string& value) { mCookies[name] = value; }

    // Blocks until the last attempt has ended.
    void send();
    // Any thread: ends a running send() at once with StatusAborted; no further
    // attempt starts. Does nothing when no send() is running.
    void abort();

    const HTTPResponse& getResponse() const { return mResponse; }
    HTTPResponse& getResponseModify() { return mResponse; }

    const std::string& getURL() const { return mUrl; }
    const std::string& getRequestBody() const { return mRequestBody; }
    const std::string& getRequestContentType() const { return mRequestContentType; }
    RequestMethod getRequestMethod() const { return mRequestMethod; }
    // "GET", "POST", "PUT", "DELETE", or "None" for any other value.
    std::string getVerbAsString() const;
    // "a=1; b=2;" in name order; "" without cookies.
    std::string getCookieDataAsString() const;

    template <typename T>
    T& castRequestAs()
    {
        return static_cast<T&>(*mRequestInternal);
    }

    // Called by the transport.
    void setResponseStatus(HTTPResponse::Status status) { mResponse.setStatus(status); }
    void setResponse(int code) { mResponse.setResponseCode(code); }
    void addDownloadTry() { mResponse.addDownloadTry(); }
    void onProgressCallback(uint64_t downloaded, uint64_t total) const;
    void onAttemptFailed(int attempt, const std::string& reason) const;
    bool onBodyStart(uint64_t offset) const;

private:
    std::string mUrl;
    std::string mRequestBody;
    std::string mRequestContentType;
    RequestMethod mRequestMethod;
    HTTPResponse mResponse;
    std::unique_ptr<HTTPRequestInternal> mRequestInternal;
    std::map<std::string, std::string> mCookies;
    ProgressCallback mOnProgress;
    int mNumberOfDownloadTries;
    AttemptFailedCallback mOnAttemptFailed;
    uint64_t mMaximumBodySize;
    uint64_t mResumeOffset;
    std::string mResumeValidator;
    BodyStartCallback mOnBodyStart;
    bool mHasByteRange;
    uint64_t mRangeFirst;
    uint64_t mRangeLast;
    uint64_t mRangeTotal;
    HTTPConnectionShare* mConnectionShare;
};
