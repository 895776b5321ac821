#pragma once

// The outcome of one HTTPRequest: status, HTTP code and, for in-memory
// transfers, the body. Failures show in the status and the code (-100 while no
// attempt has completed); nothing here throws.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

class HTTPResponse {
public:
    // What the answer to a request for one byte range was: not asked for, that
    // very range, or anything else.
    enum class RangeAnswer { NotAsked, Exact, Refused };

    enum Status {
        StatusNone = 0,
        StatusInProgress = 1,
        StatusCompleted = 2,
        StatusAborted = 3,
        StatusFailed = 4,
    };

    HTTPResponse();
    // mOutputStream may point into this object, so it is neither copied nor moved.
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

    Status getStatus() const { return mStatus; }
    void setStatus(Status status) { mStatus = status; }
    int getResponseCode() const { return mResponseCode; }
    void setResponseCode(int code) { mResponseCode = code; }
    int getDownloadTries() const { return mDownloadTries; }
    void addDownloadTry() { ++mDownloadTries; }

    // Everything written to the in-memory body; empty when the body went to a
    // caller's stream.
    std::string getBody() const { return mBody.str(); }
    std::ostream& getOutputStream() { return *mOutputStream; }
    void setOutputStream(std::ostream& stream) { mOutputStream = &stream; }
    // Whether the body goes to the in-memory body (no caller's stream was set).
    bool writesToOwnBody() const { return mOutputStream == &mBody; }

    // What a later request may resume this resource with (setResumeFrom): a
    // strong ETag, else the Last-Modified date, of the last answer that offered
    // byte ranges (Accept-Ranges: bytes, or a 206); empty when it offered none.
    const std::string& getRangeValidator() const { return mRangeValidator; }
    void setRangeValidator(const std::string& validator) { mRangeValidator = validator; }

    RangeAnswer getRangeAnswer() const { return mRangeAnswer; }
    // Why the answer is not the range asked for, e.g. "the answer is a 200";
    // "" otherwise.
    const std::string& getRangeRefusal() const { return mRangeRefusal; }
    // The whole resource's size, as an exact range's Content-Range gives it; 0 otherwise.
    uint64_t getRangeTotal() const { return mRangeTotal; }
    void setRangeAnswer(RangeAnswer answer, const std::string& refusal, uint64_t total);

    // Empties the in-memory body after a failed attempt, so a retried fetch
    // holds only the last attempt's bytes, and a failed one none. A caller's
    // stream is not touched.
    void resetBody();

private:
    int mResponseCode;
    Status mStatus;
    std::stringstream mBody;
    std::ostream* mOutputStream;
    int mDownloadTries;
    std::string mRangeValidator;
    RangeAnswer mRangeAnswer;
    std::string mRangeRefusal;
    uint64_t mRangeTotal;
};
