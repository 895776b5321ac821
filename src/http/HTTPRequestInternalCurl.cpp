#include "http/HTTPRequestInternalCurl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>

#include <strings.h>

#include "http/HTTPConnectionShare.h"
#include "http/HTTPRequest.h"

namespace {

// curl_global_init is not safe to race with other libcurl calls; every
// transport runs it once before its first handle.
bool curlReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
std::string headerLine(const std::string& name, const std::string& value)
{
    return value.empty() ? name + ";" : name + ": " + value;
}

// Sets the options the transport's safety rests on, and remembers the first one
// libcurl refuses (an old libcurl, a value past its limits): a request whose
// protocols, redirects or certificate checks are not what they should be is
// never made.
class CheckedOptions {
public:
    explicit CheckedOptions(CURL* easy)
        : mEasy(easy)
    {
    }

    template <typename T>
    void set(CURLoption option, const char* name, T value)
    {
        if (!mRefusal.empty()) {
            return;
        }
        const CURLcode code = curl_easy_setopt(mEasy, option, value);
        if (code != CURLE_OK) {
            mRefusal = std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code);
        }
    }

    // "" while every option was taken.
    const std::string& refusal() const { return mRefusal; }

private:
    CURL* mEasy;
    std::string mRefusal;
};

// Only http and https: a manifest must not be able to send us to file:// or
// any other scheme. A redirect from https may only lead to https, so a
// plain-HTTP answer can never stand in for a protected one; plain http is
// followed only where the address itself is plain http.
void restrictProtocols(CheckedOptions& options, const std::string& url)
{
    options.set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR",
                startsWithNoCase(url, "https:") ? "https" : "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
    options.set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 10L);
}

// OpenSSL's hashed CA directory on a Debian-like system.
constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";

// A variable's value; "" when it is not set.
std::string environmentValue(const char* name)
{
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether a name is one of those `openssl rehash` gives: 8 hex digits of the
// subject's hash, a dot, a number.
bool isHashName(const std::string& name)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return name.size() > 9 && name[8] == '.' && std::all_of(name.begin(), name.begin() + 8, hex)
        && std::all_of(name.begin() + 9, name.end(), digit);
}

// A directory in which OpenSSL can look certificates up by their hash; an
// unreadable one, or one that holds only a bundle, is none.
bool isHashedDirectory(const char* path)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        if (isHashName(entry->path().filename().string())) {
            return true;
        }
    }
    return false;
}

// Peer and host are always verified. SSL_CERT_FILE (or else CURL_CA_BUNDLE)
// names the one CA bundle to trust (tests and private mirrors). Otherwise the
// CAs come from the hashed directory, SSL_CERT_DIR or the system's, in which
// OpenSSL reads only the issuer it needs: reading and parsing the whole
// system bundle would cost every start more than the rest of the handshake.
// libcurl's own default bundle is switched off then, or it would be read as
// well. Without a hashed system directory, libcurl's defaults stay.
void setTlsOptions(CheckedOptions& options)
{
    options.set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    std::string caFile = environmentValue("SSL_CERT_FILE");
    if (caFile.empty()) {
        caFile = environmentValue("CURL_CA_BUNDLE");
    }
    const char* const none = nullptr;
    if (!caFile.empty()) {
        options.set(CURLOPT_CAINFO, "CURLOPT_CAINFO", caFile.c_str());
        options.set(CURLOPT_CAPATH, "CURLOPT_CAPATH", none);
        return;
    }
    const std::string caDirectory = environmentValue("SSL_CERT_DIR");
    if (caDirectory.empty() && !isHashedDirectory(kSystemCaDirectory)) {
        return;
    }
    options.set(CURLOPT_CAINFO, "CURLOPT_CAINFO", none);
    options.set(CURLOPT_CAPATH, "CURLOPT_CAPATH", caDirectory.empty() ? kSystemCaDirectory : caDirectory.c_str());
}

// A line break in a value would end the header and begin another one (or the
// body); a zero byte would cut the value short.
bool headerValuesAreSafe(const HTTPRequest& request)
{
    for (const std::string& value : {request.getCookieDataAsString(), request.getRequestContentType()}) {
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Name lookup, TCP, a proxy's tunnel and the TLS handshake together: on the
// first attempt a dead proxy or a silent server costs this long, not the whole
// idle time-out. Later attempts get the whole time-out, so that a slow link
// (a handshake of 12 s) still gets through.
constexpr unsigned int kFirstConnectMs = 10000;

unsigned int connectLimitMs(unsigned int timeOut, int attemptIndex)
{
    return attemptIndex == 0 ? std::min(timeOut, kFirstConnectMs) : timeOut;
}

// The speed floor: fewer than this many bytes in 30 s end an attempt, however
// steadily they drip. Scaled to a shorter time-out, at least one byte.
constexpr uint64_t kFloorBytes = 1024;
constexpr uint64_t kFloorWindowMs = 30000;

uint64_t floorBytesFor(unsigned int timeOut)
{
    return std::max<uint64_t>(1, kFloorBytes * timeOut / kFloorWindowMs);
}

void setTransferOptions(CURL* easy, unsigned int connectMs, uint64_t maximumBodySize)
{
    // Keeps libcurl's own time-outs from using signals in a threaded process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The transfer itself has no cap: driveTransfer ends it when bytes stop
    // coming or come slower than the floor, and an in-memory body at its deadline.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    // Refuses an answer that announces more at once; receiveBody counts the
    // bytes of one that does not say or says less.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumBodySize));
}

void setMethodAndBody(CURL* easy, const HTTPRequest& request)
{
    const std::string verb = request.getVerbAsString();
    const std::string& body = request.getRequestBody();
    if (!body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    }
    if (verb != "GET" || !body.empty()) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The value of a header line, without the name and the surrounding blanks.
std::string headerValue(const std::string& line, size_t nameLength)
{
    const size_t start = line.find_first_not_of(" \t", nameLength);
    const size_t end = line.find_last_not_of(" \t\r\n");
    return start == std::string::npos || end < start ? std::string() : line.substr(start, end - start + 1);
}

// A value from a hostile server as it may go into a log line.
std::string printable(std::string value)
{
    std::replace_if(value.begin(), value.end(), isControl, '?');
    return value;
}

// Only a strong entity tag may go into If-Range, else a date; neither with a
// control character, which would go back into a request header.
std::string rangeValidator(const std::string& entityTag, const std::string& lastModified)
{
    const std::string& validator = !entityTag.empty() && entityTag.compare(0, 2, "W/") != 0 ? entityTag : lastModified;
    return std::none_of(validator.begin(), validator.end(), isControl) ? validator : std::string();
}

// The first byte of "bytes FIRST-LAST/TOTAL"; false when it says none.
bool rangeStart(const std::string& contentRange, uint64_t& first)
{
    if (!startsWithNoCase(contentRange, "bytes ")) {
        return false;
    }
    const char* const digits = contentRange.c_str() + 6;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '-' || errno != 0 || *digits == '-') {
        return false;
    }
    first = value;
    return true;
}

// A whole number of decimal digits at `text`, moving it past them; false for
// none, a sign or one too large.
bool readNumber(const char*& text, uint64_t& value)
{
    if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (errno != 0) {
        return false;
    }
    value = number;
    text = end;
    return true;
}

// "bytes FIRST-LAST/TOTAL" and nothing else: an unknown total ("*") or an
// unsatisfied range ("*/TOTAL") is none.
bool wholeContentRange(const std::string& contentRange, uint64_t& first, uint64_t& last, uint64_t& total)
{
    if (!startsWithNoCase(contentRange, "bytes ")) {
        return false;
    }
    const char* text = contentRange.c_str() + 6;
    return readNumber(text, first) && *text++ == '-' && readNumber(text, last) && *text++ == '/' &&
           readNumber(text, total) && *text == '\0' && first <= last && last < total;
}

std::string bodyTooLarge(uint64_t maximumBodySize)
{
    return "the answer is longer than " + std::to_string(maximumBodySize) + " bytes";
}

}  // namespace

HTTPRequestInternalCurl::HTTPRequestInternalCurl(HTTPRequest& request)
    : mHTTPRequest(request)
    , mTimeOut(30000)
    , mMulti(curlReady() ? curl_multi_init() : nullptr)
    , mSending(false)
    , mAbortRequested(false)
    , mEasy(nullptr)
    , mMaximumBodySize(0)
    , mReceivedBytes(0)
    , mTotalReadBytes(0)
    , mResponseSize(-1)
    , mResponseSizeKnown(false)
    , mStreamGoodAtStart(true)
    , mWriteError(0)
    , mBodyStarted(false)
    , mBodyOffset(0)
    , mErrorText()
{
}

HTTPRequestInternalCurl::~HTTPRequestInternalCurl() = default;

bool HTTPRequestInternalCurl::ready()
{
    return curlReady();
}

void HTTPRequestInternalCurl::send()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mSending = true;
        mAbortRequested = false;
    }
    mHTTPRequest.setResponseStatus(HTTPResponse::StatusInProgress);
    mStreamGoodAtStart = mHTTPRequest.getResponseModify().getOutputStream().good();
    mWriteError = 0;
    // Without libcurl every attempt fails, as without a network.
    const HeaderList headers = mMulti ? buildHeaders() : HeaderList();
    for (int attempt = 0; attempt < mHTTPRequest.getNumberOfTries() && !deadlinePassed(); ++attempt) {
        mAttemptIndex = attempt;
        mTotalReadBytes = 0;
        mHTTPRequest.addDownloadTry();
        const HTTPResponse::Status status = runAttempt(headers.get());
        mHTTPRequest.setResponseStatus(status);
        if (status != HTTPResponse::StatusFailed) {
            break;
        }
        mHTTPRequest.onAttemptFailed(attempt + 1, mFailure);
        // What a failed attempt left in memory is no answer: the start of an
        // oversized manifest must not pass for the manifest.
        mHTTPRequest.getResponseModify().resetBody();
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    mSending = false;
}

bool HTTPRequestInternalCurl::deadlinePassed() const
{
    return mDeadline && Clock::now() >= *mDeadline;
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
        curl_multi_wakeup(mMulti.get());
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
        askedOffset() > 0 ? "If-Range: " + mHTTPRequest.getResumeValidator() : std::string(),
    };
    HeaderList list;
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        curl_slist* const extended = curl_slist_append(list.get(), line.c_str());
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
    Easy easy(curl_easy_init());
    if (!easy) {
        return easy;
    }
    CURL* const handle = easy.get();
    const std::string& url = mHTTPRequest.getURL();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, mErrorText);
    CheckedOptions checked(handle);
    restrictProtocols(checked, url);
    setTlsOptions(checked);
    if (!checked.refusal().empty()) {
        mFailure = checked.refusal();
        return Easy();
    }
    // A whole resource that answers a byte range is no failure but a refusal,
    // which receiveBody tells at its first byte: libcurl must not refuse it first.
    setTransferOptions(handle, connectLimitMs(mTimeOut, mAttemptIndex),
                       mHTTPRequest.hasByteRange() ? 0 : mMaximumBodySize);
    setMethodAndBody(handle, mHTTPRequest);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (mHTTPRequest.hasByteRange()) {
        const std::string range =
            std::to_string(mHTTPRequest.getRangeFirst()) + "-" + std::to_string(mHTTPRequest.getRangeLast());
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    } else if (askedOffset() > 0) {
        curl_easy_setopt(handle, CURLOPT_RANGE, (std::to_string(askedOffset()) + "-").c_str());
    }
    const HTTPConnectionShare* const share = mHTTPRequest.getConnectionShare();
    if (share != nullptr && share->valid()) {
        curl_easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(share->handle()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTPRequestInternalCurl::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HTTPRequestInternalCurl::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    return easy;
}

HTTPResponse::Status HTTPRequestInternalCurl::runAttempt(curl_slist* headers)
{
    mFailure = "libcurl is not available";
    if (!mMulti) {
        return HTTPResponse::StatusFailed;
    }
    // A URL with a zero byte would reach libcurl cut short: a different address.
    mFailure = "the address holds a zero byte";
    if (mHTTPRequest.getURL().find('\0') != std::string::npos) {
        return HTTPResponse::StatusFailed;
    }
    mFailure = "a request header holds a line break";
    if (!headerValuesAreSafe(mHTTPRequest)) {
        return HTTPResponse::StatusFailed;
    }
    mFailure.clear();
    mErrorText[0] = '\0';
    mLocation.clear();
    mRangeHead = RangeHead();
    mBodyStarted = false;
    mBodyOffset = 0;
    mRangeRefusal.clear();
    mRangeTotal = 0;
    mHTTPRequest.getResponseModify().setRangeAnswer(HTTPResponse::RangeAnswer::NotAsked, "", 0);
    mMaximumBodySize = mHTTPRequest.getMaximumBodySize();
    mReceivedBytes = 0;
    const Easy easy = createEasy(headers);
    if (!easy) {
        if (mFailure.empty()) {
            mFailure = "libcurl could not start the transfer";
        }
        return HTTPResponse::StatusFailed;
    }
    if (curl_multi_add_handle(mMulti.get(), easy.get()) != CURLM_OK) {
        mFailure = "libcurl could not start the transfer";
        return HTTPResponse::StatusFailed;
    }
    mEasy = easy.get();
    mResponseSize = -1;
    mResponseSizeKnown = false;
    mLastActivity = Clock::now();
    mFloorWindowStart.reset();
    mFloorWindowBytes = 0;
    // Connecting, then one time-out for the whole answer: a drip that stays
    // above the floor still cannot hold a manifest for long. A download into a
    // caller's stream has no such cap; the floor and the idle time-out bound it.
    mAttemptDeadline.reset();
    if (mHTTPRequest.getResponse().writesToOwnBody()) {
        mAttemptDeadline = mLastActivity + std::chrono::milliseconds(connectLimitMs(mTimeOut, mAttemptIndex)) +
                           std::chrono::milliseconds(mTimeOut);
    }
    const HTTPResponse::Status status = driveTransfer(easy.get());
    finishRange(status);
    curl_multi_remove_handle(mMulti.get(), easy.get());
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
        if (curl_multi_perform(mMulti.get(), &running) != CURLM_OK) {
            mFailure = "libcurl failed to drive the transfer";
            return HTTPResponse::StatusFailed;
        }
        if (finishedTransfer(easy, result) || running == 0) {
            return result;
        }
        if (mAbortRequested) {
            return HTTPResponse::StatusAborted;
        }
        if (idleTooLong()) {
            mFailure = "nothing received for " + std::to_string(mTimeOut) + " ms";
            return HTTPResponse::StatusFailed;
        }
        const std::string pace = paceFailure();
        if (!pace.empty()) {
            mFailure = pace;
            return HTTPResponse::StatusFailed;
        }
        moveFloorWindowOn();
        if (deadlinePassed()) {
            mFailure = "no answer in the time allowed";
            return HTTPResponse::StatusFailed;
        }
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mLastActivity);
        long long left = static_cast<long long>(mTimeOut) - idle.count();
        for (const auto& end : {mDeadline, mAttemptDeadline}) {
            if (end) {
                left = std::min<long long>(
                    left, std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count() + 1);
            }
        }
        if (mFloorWindowStart) {
            const auto windowEnd = *mFloorWindowStart + std::chrono::milliseconds(mTimeOut);
            left = std::min<long long>(
                left, std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - Clock::now()).count() + 1);
        }
        const int wait = static_cast<int>(std::clamp(left, 1LL, 1000LL));
        if (curl_multi_poll(mMulti.get(), nullptr, 0, wait, nullptr) != CURLM_OK) {
            mFailure = "libcurl failed to wait for the transfer";
            return HTTPResponse::StatusFailed;
        }
    }
}

bool HTTPRequestInternalCurl::finishedTransfer(CURL* easy, HTTPResponse::Status& result)
{
    int queued = 0;
    while (CURLMsg* const message = curl_multi_info_read(mMulti.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != easy) {
            continue;
        }
        const CURLcode code = message->data.result;
        long responseCode = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode);
        // An answer that is not the range asked for was cut short on purpose
        // and completes: the caller asks for the whole resource instead.
        // An empty body starts (and cuts the caller's stream back) here.
        const bool started = code == CURLE_OK && (mBodyStarted || startBody());
        if (!mRangeRefusal.empty()) {
            mHTTPRequest.setResponse(static_cast<int>(responseCode));
            result = HTTPResponse::StatusCompleted;
            return true;
        }
        // The bytes a caller's stream still buffers belong to this attempt:
        // a disk that cannot take them fails it too.
        if (!started || !flushBody()) {
            if (mFailure.empty()) {
                mFailure = failureOf(code);
            }
            result = HTTPResponse::StatusFailed;
            return true;
        }
        mHTTPRequest.setResponse(static_cast<int>(responseCode));
        result = HTTPResponse::StatusCompleted;
        return true;
    }
    return false;
}

// A range is asked for only with a validator: without If-Range, the rest of a
// file that changed meanwhile would be appended to the start of the old one.
// A byte range replaces resuming; it goes without If-Range, because its
// caller checks what comes against digests of its own.
uint64_t HTTPRequestInternalCurl::askedOffset() const
{
    const bool resumes = !mHTTPRequest.hasByteRange() && !mHTTPRequest.getResumeValidator().empty();
    return resumes ? mHTTPRequest.getResumeOffset() : 0;
}

bool HTTPRequestInternalCurl::startBody()
{
    mBodyStarted = true;
    long code = 0;
    curl_easy_getinfo(mEasy, CURLINFO_RESPONSE_CODE, &code);
    const uint64_t asked = askedOffset();
    mBodyOffset = 0;
    if (mHTTPRequest.hasByteRange()) {
        if (!announcesAskedRange(code)) {
            return false;
        }
        mBodyOffset = mHTTPRequest.getRangeFirst();
    } else if (code == 206 && asked > 0) {
        uint64_t first = 0;
        if (!rangeStart(mRangeHead.contentRange, first) || first != asked) {
            mFailure = "the answer to a request for the bytes from " + std::to_string(asked) +
                       " on holds others: Content-Range \"" + mRangeHead.contentRange + "\"";
            return false;
        }
        mBodyOffset = asked;
    }
    if (countedFrom() > mMaximumBodySize) {
        mFailure = bodyTooLarge(mMaximumBodySize);
        return false;
    }
    // A 206 shows that the server serves ranges, whether it says so or not.
    const bool ranges = mRangeHead.acceptsBytes || code == 206;
    mHTTPRequest.getResponseModify().setRangeValidator(
        ranges ? rangeValidator(mRangeHead.entityTag, mRangeHead.lastModified) : std::string());
    mReceivedBytes = countedFrom();
    if (!mHTTPRequest.onBodyStart(mBodyOffset)) {
        mFailure = "the output could not be set to byte " + std::to_string(mBodyOffset);
        return false;
    }
    return true;
}

bool HTTPRequestInternalCurl::announcesAskedRange(long code)
{
    const uint64_t first = mHTTPRequest.getRangeFirst();
    const uint64_t last = mHTTPRequest.getRangeLast();
    uint64_t answeredFirst = 0;
    uint64_t answeredLast = 0;
    uint64_t total = 0;
    if (code != 206) {
        mRangeRefusal = "the answer is a " + std::to_string(code);
    } else if (startsWithNoCase(mRangeHead.contentType, "multipart/byteranges")) {
        mRangeRefusal = "the answer holds several ranges";
    } else if (!wholeContentRange(mRangeHead.contentRange, answeredFirst, answeredLast, total) ||
               answeredFirst != first || answeredLast != last) {
        mRangeRefusal = "the answer to a request for bytes " + std::to_string(first) + "-" + std::to_string(last) +
                        " holds others: Content-Range \"" + mRangeHead.contentRange + "\"";
    } else if (mHTTPRequest.getRangeTotal() != 0 && total != mHTTPRequest.getRangeTotal()) {
        mRangeRefusal = "the answer is a range of " + std::to_string(total) + " bytes, not of " +
                        std::to_string(mHTTPRequest.getRangeTotal());
    } else {
        mRangeTotal = total;
        return true;
    }
    return false;
}

uint64_t HTTPRequestInternalCurl::rangeLength() const
{
    return mHTTPRequest.getRangeLast() - mHTTPRequest.getRangeFirst() + 1;
}

uint64_t HTTPRequestInternalCurl::countedFrom() const
{
    return mHTTPRequest.hasByteRange() ? 0 : mBodyOffset;
}

void HTTPRequestInternalCurl::finishRange(HTTPResponse::Status status)
{
    if (!mHTTPRequest.hasByteRange() || status != HTTPResponse::StatusCompleted) {
        return;
    }
    HTTPResponse& response = mHTTPRequest.getResponseModify();
    if (mRangeRefusal.empty() && mReceivedBytes != rangeLength()) {
        mRangeRefusal = "the answer holds " + std::to_string(mReceivedBytes) + " of the " +
                        std::to_string(rangeLength()) + " bytes asked for";
    }
    if (!mRangeRefusal.empty()) {
        // What came is no part of the range: an in-memory body keeps none of it.
        response.resetBody();
        response.setRangeAnswer(HTTPResponse::RangeAnswer::Refused, mRangeRefusal, 0);
        return;
    }
    response.setRangeAnswer(HTTPResponse::RangeAnswer::Exact, "", mRangeTotal);
}

std::string HTTPRequestInternalCurl::failureOf(CURLcode code) const
{
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !mLocation.empty()) {
        if (startsWithNoCase(mHTTPRequest.getURL(), "https:") && startsWithNoCase(mLocation, "http:")) {
            return "redirect from https to http refused: " + mLocation;
        }
        return "redirect to an unsupported protocol refused: " + mLocation;
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
        return bodyTooLarge(mMaximumBodySize);
    }
    return mErrorText[0] != '\0' ? std::string(mErrorText) : std::string(curl_easy_strerror(code));
}

bool HTTPRequestInternalCurl::idleTooLong() const
{
    return Clock::now() - mLastActivity >= std::chrono::milliseconds(mTimeOut);
}

void HTTPRequestInternalCurl::noteReceived(size_t length)
{
    mLastActivity = Clock::now();
    if (!mFloorWindowStart) {
        mFloorWindowStart = mLastActivity;
    }
    mFloorWindowBytes += length;
}

void HTTPRequestInternalCurl::moveFloorWindowOn()
{
    if (mFloorWindowStart && Clock::now() - *mFloorWindowStart >= std::chrono::milliseconds(mTimeOut)) {
        mFloorWindowStart = Clock::now();
        mFloorWindowBytes = 0;
    }
}

std::string HTTPRequestInternalCurl::paceFailure() const
{
    const Clock::time_point now = Clock::now();
    if (mAttemptDeadline && now >= *mAttemptDeadline) {
        return "the answer did not come whole within " +
               std::to_string(connectLimitMs(mTimeOut, mAttemptIndex) + mTimeOut) + " ms";
    }
    // Each window that ended without enough bytes ends the attempt; one with
    // enough starts the next (see driveTransfer, which moves the window on).
    if (mFloorWindowStart && now - *mFloorWindowStart >= std::chrono::milliseconds(mTimeOut) &&
        mFloorWindowBytes < floorBytesFor(mTimeOut)) {
        return "fewer than " + std::to_string(floorBytesFor(mTimeOut)) + " bytes in " + std::to_string(mTimeOut) +
               " ms";
    }
    return "";
}

// Whether the stream failed during this send(); says why when it did.
bool HTTPRequestInternalCurl::writeFailed(std::ostream& stream)
{
    if (!mStreamGoodAtStart || stream.good()) {
        return false;
    }
    if (mWriteError == 0) {
        mWriteError = errno != 0 ? errno : EIO;
    }
    mFailure = std::string("writing the body failed: ") + std::strerror(mWriteError);
    return true;
}

bool HTTPRequestInternalCurl::flushBody()
{
    std::ostream& stream = mHTTPRequest.getResponseModify().getOutputStream();
    errno = 0;
    if (stream.good()) {
        stream.flush();
    }
    return !writeFailed(stream);
}

size_t HTTPRequestInternalCurl::receiveBody(const char* data, size_t length)
{
    noteReceived(length);
    if (!mBodyStarted && !startBody()) {
        return 0;
    }
    // Bytes past the range asked for make the answer another one.
    if (mHTTPRequest.hasByteRange() && length > rangeLength() - mReceivedBytes) {
        mRangeRefusal = "the answer holds more than the " + std::to_string(rangeLength()) + " bytes asked for";
        return 0;
    }
    // An endless or oversized answer ends the attempt at the first byte too many.
    if (length > mMaximumBodySize - mReceivedBytes) {
        mFailure = bodyTooLarge(mMaximumBodySize);
        return 0;
    }
    mReceivedBytes += length;
    if (!mResponseSizeKnown) {
        curl_off_t size = -1;
        curl_easy_getinfo(mEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        mResponseSize = size;
        mResponseSizeKnown = true;
    }
    std::ostream& stream = mHTTPRequest.getResponseModify().getOutputStream();
    // A write that fails (a full disk, an I/O error) ends the attempt at once.
    errno = 0;
    stream.write(data, static_cast<std::streamsize>(length));
    if (writeFailed(stream)) {
        return 0;
    }
    if (mResponseSize != 0) {
        mTotalReadBytes += length;
        // The whole resource's figures: a resumed answer adds to the bytes before it.
        const uint64_t total = mResponseSize < 0 ? static_cast<uint64_t>(mResponseSize)
                                                 : countedFrom() + static_cast<uint64_t>(mResponseSize);
        mHTTPRequest.onProgressCallback(countedFrom() + mTotalReadBytes, total);
    }
    return length;
}

void HTTPRequestInternalCurl::receiveHeader(const char* data, size_t length)
{
    noteReceived(length);
    const std::string line(data, length);
    if (startsWithNoCase(line, "HTTP/")) {
        mLocation.clear();
        mRangeHead = RangeHead();
    } else if (startsWithNoCase(line, "location:")) {
        // It goes into a log line.
        mLocation = printable(headerValue(line, 9));
    } else if (startsWithNoCase(line, "accept-ranges:")) {
        mRangeHead.acceptsBytes = strcasecmp(headerValue(line, 14).c_str(), "bytes") == 0;
    } else if (startsWithNoCase(line, "etag:")) {
        mRangeHead.entityTag = headerValue(line, 5);
    } else if (startsWithNoCase(line, "last-modified:")) {
        mRangeHead.lastModified = headerValue(line, 14);
    } else if (startsWithNoCase(line, "content-range:")) {
        mRangeHead.contentRange = printable(headerValue(line, 14));
    } else if (startsWithNoCase(line, "content-type:")) {
        mRangeHead.contentType = headerValue(line, 13);
    }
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

size_t HTTPRequestInternalCurl::onHeader(char* data, size_t size, size_t count, void* self)
{
    try {
        static_cast<HTTPRequestInternalCurl*>(self)->receiveHeader(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}
