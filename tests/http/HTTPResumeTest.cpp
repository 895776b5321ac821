// Resumed requests (Range with If-Range) against the loopback server, what an
// answer offers to resume with, and how long connecting may take.
#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;
using Clock = std::chrono::steady_clock;

// The sizes below are worked out from this one: a resume at nine tenths starts at byte 270000, one
// at half starts at 150000, and a cap equal to it is passed by a body one byte longer.
constexpr uint64_t kSize = 300000;

// The body is the generated one, so a test can compare what arrives with
// TestHttpServer::generatedBody(kSize). The given headers replace the response's whole list, and
// ranges can still be switched off on the result.
Response ranged(const std::vector<std::pair<std::string, std::string>>& headers)
{
    Response response = Response::generatedBody(kSize);
    response.ranges = true;
    response.headers = headers;
    return response;
}

// What one request saw: where its body started, its bytes, its progress.
struct Outcome {
    HTTPResponse::Status status = HTTPResponse::StatusNone;
    // fetch() overwrites this with the response's own code. The cases whose answer is refused
    // expect -100 from there too, and not the 206 the server sent.
    int code = -100;
    // A list rather than one value, so that a body start reported twice, or not at all, fails the
    // comparison.
    std::vector<uint64_t> bodyStarts;
    std::string body;
    std::string validator;
    std::vector<std::string> failures;
    uint64_t firstDownloaded = 0;
    uint64_t lastDownloaded = 0;
    uint64_t total = 0;
};

// Sends one request to its end and gathers what the callbacks and the response report. The
// callbacks write to locals by reference; outcome and stream are declared before the request and
// so outlive it. An offset of 0 with an empty validator makes it a plain download.
Outcome fetch(const std::string& url, uint64_t offset, const std::string& validator)
{
    Outcome outcome;
    std::ostringstream stream;
    HTTPRequest request(url);
    request.setTimeOut(5000);
    request.setOutputStream(stream);
    request.setResumeFrom(offset, validator);
    request.setOnBodyStart([&](uint64_t start) {
        outcome.bodyStarts.push_back(start);
        return true;
    });
    request.setOnProgress([&](uint64_t downloaded, uint64_t total) {
        // Zero stands for "nothing reported yet", so a report of 0 bytes is passed over and the
        // first one above zero is kept.
        if (outcome.firstDownloaded == 0) {
            outcome.firstDownloaded = downloaded;
        }
        outcome.lastDownloaded = downloaded;
        outcome.total = total;
    });
    request.setOnAttemptFailed([&](int, const std::string& reason) { outcome.failures.push_back(reason); });
    request.send();
    outcome.status = request.getResponse().getStatus();
    outcome.code = request.getResponse().getResponseCode();
    // The stream holds only what this request wrote: for a continued download that is the rest,
    // without the bytes before the offset.
    outcome.body = stream.str();
    outcome.validator = request.getResponse().getRangeValidator();
    return outcome;
}

// Each case pairs response headers with the validator the response should then offer. A strong
// entity tag wins over a date, a weak tag counts as absent because If-Range needs a strong match,
// and without range support even a good tag yields an empty string.
TEST(HTTPResume, WhatAnAnswerOffersToResumeWith)
{
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    const struct {
        const char* name;
        bool ranges;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string validator;
    } cases[] = {
        {"ranges and an entity tag", true, {{"ETag", "\"v1\""}}, "\"v1\""},
        {"ranges and a date", true, {{"Last-Modified", date}}, date},
        {"the tag before the date", true, {{"Last-Modified", date}, {"ETag", "\"v1\""}}, "\"v1\""},
        {"a weak tag gives way to the date", true, {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},
        {"a weak tag alone is none", true, {{"ETag", "W/\"v1\""}}, ""},
        {"ranges without a validator", true, {}, ""},
        {"a validator without ranges", false, {{"ETag", "\"v1\""}}, ""},
        {"a control character never goes back to a server", true, {{"ETag", "\"v\x01\""}}, ""},
    };
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    for (const auto& c : cases) {
        Response response = ranged(c.headers);
        response.ranges = c.ranges;
        // The same path is routed anew for each case, so one server does for the whole table and
        // lastRequest() gives the request of the current case.
        server.route("/file", response);
        const Outcome outcome = fetch(server.url("/file"), 0, "");
        EXPECT_EQ(outcome.status, HTTPResponse::StatusCompleted) << c.name;
        EXPECT_EQ(outcome.validator, c.validator) << c.name;
        EXPECT_EQ(outcome.bodyStarts, std::vector<uint64_t>{0}) << c.name;
        EXPECT_EQ(server.lastRequest("/file").headers.count("range"), 0u) << c.name;
    }
}

// A 206 to the asked-for range continues the bytes kept, and progress counts
// the whole file; any other answer starts from the beginning. An answer
// holding another range than asked for fails the attempt.
TEST(HTTPResume, RangeRequestsAndTheirAnswers)
{
    // 300000 * 9 / 10 = 270000, which leaves 30000 bytes to ask for.
    const uint64_t from = kSize * 9 / 10;
    const std::string whole = TestHttpServer::generatedBody(kSize);
    // A 206 with as many bytes as were asked for, 30000, but taken from the front of the file. Its
    // length gives nothing away; only the Content-Range, "bytes 0-29999/300000", shows that
    // appending it would spoil the file. The last position is inclusive, hence the - 1.
    Response lying = Response::text(206, whole.substr(0, kSize - from));
    lying.headers = {{"Content-Range", "bytes 0-" + std::to_string(kSize - from - 1) + "/" + std::to_string(kSize)}};
    const struct {
        const char* name;
        Response response;
        std::string validator;  // what the request sends back
        // Covers both headers: Range and If-Range are expected together or not at all. With an
        // empty validator neither is sent, although the offset is still 270000, and the whole file
        // comes back as a 200.
        bool rangeAsked;
        HTTPResponse::Status status;
        int code;
        uint64_t bodyStart;     // where the body starts; unused when the attempt fails
    } cases[] = {
        {"the same tag: the rest", ranged({{"ETag", "\"v1\""}}), "\"v1\"", true, HTTPResponse::StatusCompleted, 206,
         from},
        {"the same date: the rest", ranged({{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
         "Wed, 21 Oct 2015 07:28:00 GMT", true, HTTPResponse::StatusCompleted, 206, from},
        {"another tag: all of it", ranged({{"ETag", "\"v2\""}}), "\"v1\"", true, HTTPResponse::StatusCompleted, 200,
         0},
        {"no ranges served: all of it", Response::generatedBody(kSize), "\"v1\"", true,
         HTTPResponse::StatusCompleted, 200, 0},
        {"no validator: no range asked", ranged({{"ETag", "\"v1\""}}), "", false, HTTPResponse::StatusCompleted, 200,
         0},
        {"another range than asked for", lying, "\"v1\"", true, HTTPResponse::StatusFailed, -100, 0},
        {"a 206 without its range", Response::text(206, "rest"), "\"v1\"", true, HTTPResponse::StatusFailed, -100,
         0},
    };
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    for (const auto& c : cases) {
        server.route("/file", c.response);
        const Outcome outcome = fetch(server.url("/file"), from, c.validator);
        const auto request = server.lastRequest("/file");
        // at() throws on a missing key, so an absent header is compared as an empty string. The
        // names are looked up in lower case.
        EXPECT_EQ(request.headers.count("range") ? request.headers.at("range") : "",
                  c.rangeAsked ? "bytes=" + std::to_string(from) + "-" : "")
            << c.name;
        EXPECT_EQ(request.headers.count("if-range") ? request.headers.at("if-range") : "", c.rangeAsked ? c.validator : "")
            << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.code, c.code) << c.name;
        // A refused answer must leave no trace: no body start is reported and nothing reaches the
        // stream, so bytes kept from earlier are not mixed with wrong ones.
        if (c.status == HTTPResponse::StatusFailed) {
            EXPECT_TRUE(outcome.bodyStarts.empty()) << c.name;
            // An assertion, since the next check reads failures[0]. Exactly one entry also means
            // that the refused answer was not followed by another failed attempt.
            ASSERT_EQ(outcome.failures.size(), 1u) << c.name;
            // rfind() with position 0 matches only at the start, so 0 means "begins with". The
            // text after the prefix is left open because one case sends a Content-Range and the
            // other has none.
            EXPECT_EQ(outcome.failures[0].rfind("the answer to a request for the bytes from " + std::to_string(from) +
                                                    " on holds others: Content-Range",
                                                0),
                      0u)
                << c.name << ": " << outcome.failures[0];
            EXPECT_EQ(outcome.body, "") << c.name << ": nothing of it is written";
            continue;
        }
        EXPECT_EQ(outcome.bodyStarts, std::vector<uint64_t>{c.bodyStart}) << c.name;
        // A 206 must bring just the last 30000 bytes, a 200 all 300000.
        EXPECT_EQ(outcome.body, whole.substr(c.bodyStart)) << c.name;
        EXPECT_EQ(outcome.total, kSize) << c.name << ": progress counts the whole file";
        // Even the first report has to lie beyond the start of the body: above 270000 for a
        // continued download, which shows that the bytes before the range are counted in.
        EXPECT_GT(outcome.firstDownloaded, c.bodyStart) << c.name;
        EXPECT_EQ(outcome.lastDownloaded, kSize) << c.name;
    }
}

// The cap counts from the start of the whole file, for the rest of one too.
TEST(HTTPResume, TheBodyCapCountsTheBytesBeforeTheRange)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    Response response = ranged({{"ETag", "\"v1\""}});
    // The whole is 300001 bytes, one over the cap, while the rest from 150000 is only 150001. A
    // cap that counted the received bytes alone would let this answer through.
    response.generatedSize = kSize + 1;
    // Chunked framing carries no Content-Length that would state the size of the rest beforehand.
    response.framing = TestHttpServer::Framing::Chunked;
    server.route("/file", response);
    std::ostringstream stream;
    HTTPRequest request(server.url("/file"));
    request.setOutputStream(stream);
    request.setMaximumBodySize(kSize);
    request.setResumeFrom(kSize / 2, "\"v1\"");
    std::string failure;
    request.setOnAttemptFailed([&](int, const std::string& reason) { failure = reason; });
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
    EXPECT_EQ(failure, "the answer is longer than " + std::to_string(kSize) + " bytes");
    // Up to 150000 bytes may have been written before the cap was reached, as 150000 + 150000 =
    // 300000.
    EXPECT_LE(stream.str().size(), kSize / 2) << "nothing past the cap is written";
}

// A port that takes connections into its backlog and never answers on them.
class SilentListener {
public:
    // Nothing here calls accept(): the kernel completes TCP connections for a listening socket by
    // itself, so a client connects and then waits for bytes that never come. The port stays 0
    // unless every step succeeds, which is what the test checks before using it.
    SilentListener()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port bound is 0 and the kernel picks a free one; getsockname() then reads
        // back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(mFd, 16) == 0 && ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            mPort = ntohs(address.sin_port);
        }
    }
    ~SilentListener()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    // A copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = 0;
};

struct TimedFailure {
    HTTPResponse::Status status;
    double seconds;
    std::string reason;
};

// Sets no time-out of its own, so the request's defaults are what gets measured. The time is taken
// around send() alone, on a clock that changes to the system time do not move.
TimedFailure timedSend(const std::string& url)
{
    HTTPRequest request(url);
    TimedFailure result{HTTPResponse::StatusNone, 0, ""};
    request.setOnAttemptFailed([&](int, const std::string& reason) { result.reason = reason; });
    const auto start = Clock::now();
    request.send();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.status = request.getResponse().getStatus();
    return result;
}

// With the default 30 s idle time-out, a proxy that takes the connection and
// never answers, or a server that never finishes its TLS handshake, costs
// the 10 s connecting may take. Both run at once, so the test takes 10 s.
TEST(HTTPConnectTimeOut, ASilentProxyOrTlsServerCostsTenSeconds)
{
    // The listeners and the environment variables are declared before the futures. A future from
    // std::async waits for its thread when destroyed, so both threads are done before a port
    // closes or a variable is restored, even if the test leaves early.
    const SilentListener proxy;
    const SilentListener tls;
    ASSERT_NE(proxy.port(), 0);
    ASSERT_NE(tls.port(), 0);
    // The test server puts loopback into no_proxy; the proxied name is never
    // looked up here, only by the proxy.
    const ScopedEnvironmentVariable httpsProxy("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // Sends the second request straight to its listener; without this it would go to the proxy as
    // well, and no TLS handshake would be tried.
    const ScopedEnvironmentVariable noProxy("no_proxy", "127.0.0.1");
    auto throughProxy = std::async(std::launch::async, [] { return timedSend("https://updates.invalid/launcher.json"); });
    auto handshake = std::async(std::launch::async, [&] {
        return timedSend("https://127.0.0.1:" + std::to_string(tls.port()) + "/launcher.json");
    });
    // Both threads are already running when the first get() waits, and each result carries its own
    // measured time, so the order of collecting does not distort it.
    const struct {
        const char* name;
        TimedFailure result;
    } cases[] = {
        {"silent proxy", throughProxy.get()},
        {"silent TLS server", handshake.get()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, HTTPResponse::StatusFailed) << c.name;
        // The lower bound shows that the request waited for the connecting limit instead of
        // failing at once. The upper one leaves room for a slow machine but stays well under the
        // 30 s idle time-out.
        EXPECT_GE(c.result.seconds, 9.5) << c.name;
        EXPECT_LT(c.result.seconds, 15.0) << c.name;
        // libcurl's own words: "... timed out after ...", "... aborted due to timeout".
        EXPECT_NE(c.result.reason.find("time"), std::string::npos) << c.name << ": " << c.result.reason;
    }
}

// The first attempt connects within 10 s; a later one may take the whole 30 s
// time-out, so a link whose handshake takes 11 s gets through on the second.
TEST(HTTPConnectTimeOut, ALaterAttemptGivesASlowHandshakeTheWholeTimeOut)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/launcher.json", TestHttpServer::Response::text(200, "{}"));
    // In milliseconds, and chosen to lie between the two limits: 11 s is over the 10 s of the
    // first attempt and under the 30 s of the second.
    server.setHandshakeDelay(11000);
    // Set before the request is made, so that the test server's certificate can be verified
    // against its own CA file.
    const ScopedEnvironmentVariable trust("SSL_CERT_FILE", server.caFile());
    HTTPRequest request(server.url("/launcher.json"));
    request.setNumberOfDownloadTries(2);
    std::vector<std::string> reasons;
    request.setOnAttemptFailed([&](int, const std::string& reason) { reasons.push_back(reason); });
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getBody(), "{}");
    // One reason together with a completed response means that the first attempt failed and the
    // second got through. None would mean that the first was not held to the shorter limit.
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("time"), std::string::npos) << reasons[0];
}

}  // namespace
