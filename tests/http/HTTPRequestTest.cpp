/*
 * Drives HTTPRequest against loopback servers and checks what a caller can see afterwards: status,
 * code, number of tries, body, progress calls and failure reasons. A typical test routes a path to
 * a canned answer, sets up a request and calls send(), which returns when the last attempt is
 * over; the response and the server's record of requests are read after that. Tests that need to
 * act during a transfer do so from a callback or a second thread. Logs attached to a request are
 * held by address and must live through send(). The TLS tests choose the trusted CAs through
 * environment variables, whose scoped setters must also still be in scope then.
 */
#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;
using Clock = std::chrono::steady_clock;
// The total handed to progress callbacks when the answer does not announce its length.
constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
// Every request that might hang ends after this much silence at the latest.
constexpr unsigned int kTestIdleMs = 5000;

struct ProgressCall {
    uint64_t downloaded;
    uint64_t total;
};

// Records the progress calls of one request.
struct ProgressLog {
    // In the order of arrival, over all attempts of the request: a retry adds its calls behind
    // those of the failed attempt.
    std::vector<ProgressCall> calls;
    void attach(HTTPRequest& request)
    {
        // The callback keeps this log's address, so the log must neither move nor be destroyed
        // while the request is sending.
        request.setOnProgress([this](uint64_t downloaded, uint64_t total) { calls.push_back({downloaded, total}); });
    }
};

// Sets an environment variable for one scope and puts the earlier state back at its end. A
// variable that was unset is unset again, not left as an empty string.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : mName(name)
    {
        // The old value has to be copied before setenv runs, since changing the variable may
        // invalidate the pointer getenv returned.
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        mOld = mHad ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (mHad) {
            setenv(mName, mOld.c_str(), 1);
        } else {
            unsetenv(mName);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object. The callers pass string
    // literals.
    const char* mName;
    bool mHad;
    std::string mOld;
};

// Polls every 2 ms until the server has counted enough requests for the path, and gives up after 5
// seconds with false. The request has to be sent from another thread, because this call blocks its
// own.
bool waitForRequests(const TestHttpServer& server, const std::string& path, int count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.requestCount(path) < count) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each test gets a fresh server, so routes and request counts start empty. If the server did not
// come up, the fatal assertion in SetUp keeps the test body from running.
class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    TestHttpServer server;
};

TEST(HTTPRequestModel, VerbTextForEveryMethodValue)
{
    // The methods are plain integers so that values outside the four known verbs can be cast in.
    // Those give the text "None".
    const struct {
        int method;
        const char* text;
    } cases[] = {{0, "GET"}, {1, "POST"}, {2, "PUT"}, {3, "DELETE"}, {4, "None"}, {-1, "None"}, {99, "None"}};
    for (const auto& c : cases) {
        HTTPRequest request("http://127.0.0.1/");
        request.setRequestMethod(static_cast<HTTPRequest::RequestMethod>(c.method));
        EXPECT_EQ(request.getVerbAsString(), c.text) << "method " << c.method;
    }
}

// The cookies come out sorted by name, not in the order they were set. Every pair ends in a
// semicolon, the last one too.
TEST(HTTPRequestModel, CookiesInNameOrder)
{
    HTTPRequest request("http://127.0.0.1/");
    EXPECT_EQ(request.getCookieDataAsString(), "");
    request.setCookie("b", "2");
    request.setCookie("a", "1");
    EXPECT_EQ(request.getCookieDataAsString(), "a=1; b=2;");
}

// -100 marks "no HTTP answer yet". Later tests rely on it to tell a failed transfer from one that
// brought a status code.
TEST(HTTPRequestModel, InitialState)
{
    const HTTPRequest request("http://127.0.0.1/");
    EXPECT_EQ(request.getNumberOfTries(), 1);
    EXPECT_EQ(request.getRequestContentType(), "text/plain");
    EXPECT_EQ(request.getRequestMethod(), HTTPRequest::Get);
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusNone);
    EXPECT_EQ(request.getResponse().getResponseCode(), -100);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 0);
}

// A request without cookies still sends the cookie header, with an empty value. The recorded
// header names are looked up in lower case.
TEST_F(HTTPRequestTest, SendsTheFixedHeadersAndNoCookieValue)
{
    server.route("/h", Response::text(200, "ok"));
    HTTPRequest request(server.url("/h"));
    request.send();
    ASSERT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    const auto seen = server.lastRequest("/h");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.headers.at("user-agent"), "Larkspire/OSX");
    EXPECT_EQ(seen.headers.at("charset"), "utf-8");
    EXPECT_EQ(seen.headers.at("content-type"), "text/plain");
    ASSERT_EQ(seen.headers.count("cookie"), 1u);
    EXPECT_EQ(seen.headers.at("cookie"), "");
    EXPECT_EQ(request.getResponse().getBody(), "ok");
}

TEST_F(HTTPRequestTest, SendsMethodBodyAndCookies)
{
    server.route("/post", Response::text(201, "made"));
    HTTPRequest request(server.url("/post"));
    request.setRequestMethod(HTTPRequest::Post);
    // The length is given because the body holds a zero byte at index 1. A string built from the
    // bare literal would stop there and send one byte instead of four.
    request.setRequestBody(std::string("k\0\xc3\xa9", 4));
    request.setRequestContentType("application/json");
    request.setCookie("session", "x");
    request.send();
    EXPECT_EQ(request.getResponse().getResponseCode(), 201);
    const auto seen = server.lastRequest("/post");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, std::string("k\0\xc3\xa9", 4));
    EXPECT_EQ(seen.headers.at("content-type"), "application/json");
    EXPECT_EQ(seen.headers.at("cookie"), "session=x;");
}

// Any complete HTTP answer ends the tries, an error code included: of the three tries allowed one
// is used, and the error's body is kept for the caller.
TEST_F(HTTPRequestTest, HttpErrorCompletesAfterOneAttempt)
{
    server.route("/missing", Response::text(404, "gone"));
    HTTPRequest request(server.url("/missing"));
    request.setNumberOfDownloadTries(3);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getResponseCode(), 404);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 1);
    EXPECT_EQ(server.requestCount("/missing"), 1);
    EXPECT_EQ(request.getResponse().getBody(), "gone");
}

// Nothing listens on the port, so no attempt gets an answer. All three tries are spent and the
// code keeps its initial -100.
TEST(HTTPRequestFailure, RefusedPortUsesEveryTry)
{
    HTTPRequest request("http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) + "/x");
    request.setNumberOfDownloadTries(3);
    request.setTimeOut(kTestIdleMs);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 3);
    EXPECT_EQ(request.getResponse().getResponseCode(), -100);
}

// Malformed addresses and schemes other than http and https fail like a broken connection: through
// the status, after using every try. For the file: address the empty body also shows that the
// local file was not read.
TEST(HTTPRequestFailure, UrlsThatCannotBeFetchedFail)
{
    const char* cases[] = {"", "not a url", "http://[::1", "file:///etc/hostname", "ftp://127.0.0.1/x",
                           "gopher://127.0.0.1/"};
    for (const char* url : cases) {
        HTTPRequest request(url);
        request.setNumberOfDownloadTries(2);
        request.setTimeOut(kTestIdleMs);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << "url: " << url;
        EXPECT_EQ(request.getResponse().getDownloadTries(), 2) << "url: " << url;
        EXPECT_EQ(request.getResponse().getBody(), "") << "url: " << url;
    }
}

// send() marks the request as in progress before it looks at the tries. With none to make, nothing
// moves the status on, so a caller sees neither a success nor a failure.
TEST(HTTPRequestFailure, NoTriesMakesNoAttempt)
{
    HTTPRequest request("http://127.0.0.1:1/");
    request.setNumberOfDownloadTries(0);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusInProgress);
    EXPECT_EQ(request.getResponse().getResponseCode(), -100);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 0);
}

TEST_F(HTTPRequestTest, RetryAfterDroppedConnectionGivesACleanBody)
{
    Response dropped = Response::text(200, "0123456789abcdef");
    dropped.dropAfter = 6;
    // A list of answers is served in turn: the first request is cut after 6 bytes, the second gets
    // the whole body.
    server.route("/drop", {dropped, Response::text(200, "0123456789abcdef")});
    HTTPRequest request(server.url("/drop"));
    request.setNumberOfDownloadTries(3);
    ProgressLog progress;
    progress.attach(request);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 2);
    // 16 bytes, not 22: the 6 bytes of the failed attempt must be dropped from the in-memory body
    // before the retry starts.
    EXPECT_EQ(request.getResponse().getBody(), "0123456789abcdef");
    // Each attempt counts its own bytes.
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().downloaded, 16u);
}

TEST_F(HTTPRequestTest, RetryIntoCallersStreamKeepsTheFailedBytes)
{
    Response dropped = Response::text(200, "0123456789");
    dropped.dropAfter = 4;
    server.route("/drop", {dropped, Response::text(200, "0123456789")});
    HTTPRequest request(server.url("/drop"));
    std::ostringstream out;
    request.setOutputStream(out);
    request.setNumberOfDownloadTries(2);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    // A stream cannot be taken back as the in-memory body can. The 4 bytes of the cut attempt stay
    // in front of the 10 of the retry, so a caller that allows retries must be ready for such a
    // prefix.
    EXPECT_EQ(out.str(), "01230123456789");
    EXPECT_EQ(request.getResponse().getBody(), "");
}

// The first answer sends nothing at all, so 300 ms of silence end the attempt. The time-out counts
// as a failed attempt and leaves the second try to succeed.
TEST_F(HTTPRequestTest, IdleTimeOutFailsTheAttemptAndIsRetried)
{
    server.route("/slowstart", {Response::stall(), Response::text(200, "second")});
    HTTPRequest request(server.url("/slowstart"));
    request.setTimeOut(300);
    request.setNumberOfDownloadTries(2);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 2);
    EXPECT_EQ(request.getResponse().getBody(), "second");
}

TEST_F(HTTPRequestTest, StallAfterSomeBytesTimesOut)
{
    Response stalled = Response::text(200, "partial body");
    stalled.stallAfter = 4;
    server.route("/stall", stalled);
    HTTPRequest request(server.url("/stall"));
    request.setTimeOut(300);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
    // The answer was on its way with a 200, but it never became whole. The code therefore stays at
    // -100 and must not suggest a success.
    EXPECT_EQ(request.getResponse().getResponseCode(), -100);
}

// A download into a caller's stream that keeps above the floor may take as
// long as it needs: neither the time-out nor a deadline caps it.
TEST_F(HTTPRequestTest, TimeOutNeverCapsADownloadThatKeepsMoving)
{
    Response slow = Response::generatedBody(8 * 100);
    slow.chunkSize = 100;
    slow.delayMs = 100;  // 800 ms in all, never 300 ms without bytes
    server.route("/slow", slow);
    HTTPRequest request(server.url("/slow"));
    std::ostringstream body;
    // The stream is essential here. By the limits of the next test an in-memory body must be whole
    // within twice the time-out, here 600 ms, and this one takes about 800 ms.
    request.setOutputStream(body);
    request.setTimeOut(300);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(body.str(), TestHttpServer::generatedBody(800));
}

// What a server may do to hold an attempt, each ended by the transport long
// before the answer would be whole. Time-out 600 ms: a floor of 20 bytes a
// window, and an in-memory body must be whole within 1200 ms.
TEST_F(HTTPRequestTest, NoServerHoldsAnAttemptForLong)
{
    // One way of dripping the answer and the reason the transport must give for ending it. The
    // exact text matters, as it tells which of the two limits struck.
    struct Case {
        const char* name;
        bool intoStream;
        size_t chunk;  // bytes each 100 ms
        const char* reason;
    } cases[] = {
        // The head's bytes fill the first window: the second one ends it.
        {"a drip below the floor", true, 1, "fewer than 20 bytes in 600 ms"},
        {"a drip above the floor, in memory", false, 100, "the answer did not come whole within 1200 ms"},
        {"a drip below the floor, in memory", false, 1, "the answer did not come whole within 1200 ms"},
    };
    for (const Case& c : cases) {
        // 50 chunks whatever their size, so the body is 50 or 5000 bytes long. One byte each 100
        // ms is about 6 in a 600 ms window, under the floor of 20; 100 bytes each 100 ms is about
        // 600, far above it.
        Response drip = Response::generatedBody(c.chunk * 50);  // 5 s in all
        drip.chunkSize = c.chunk;
        drip.delayMs = 100;
        server.route("/drip", drip);
        HTTPRequest request(server.url("/drip"));
        std::ostringstream body;
        if (c.intoStream) {
            request.setOutputStream(body);
        }
        request.setTimeOut(600);
        std::string reason;
        // Keeps the latest reason only, which is enough because the request makes a single try.
        request.setOnAttemptFailed([&reason](int, const std::string& why) { reason = why; });
        const auto start = std::chrono::steady_clock::now();
        request.send();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        // The bound lies between the 1200 ms limit and the 5 seconds the full answer would take,
        // which leaves room for a slow machine and still shows that the attempt was cut short.
        EXPECT_LT(took, std::chrono::seconds(4)) << c.name;
    }
}

TEST_F(HTTPRequestTest, AbortFromAnotherThreadEndsTheFirstAttempt)
{
    server.route("/hang", Response::stall());
    HTTPRequest request(server.url("/hang"));
    request.setNumberOfDownloadTries(3);
    request.setTimeOut(kTestIdleMs);
    // Waits until the server has seen the request, because an abort before send() has no effect.
    // If the request is not seen in time, no abort happens and the checks below fail.
    std::thread closer([&] {
        if (waitForRequests(server, "/hang", 1)) {
            request.abort();
        }
    });
    const auto start = Clock::now();
    request.send();
    const auto elapsed = Clock::now() - start;
    // The thread uses the request and the server, so it must be joined before the test goes on to
    // read the results. The elapsed time is taken earlier and does not include the wait.
    closer.join();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusAborted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 1);
    EXPECT_EQ(server.requestCount("/hang"), 1);
    // Far below the idle time-out: the abort, not the time-out, ended it.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTestIdleMs / 2));
}

// abort() may also be called from inside a callback of the running transfer, on the thread that is
// in send(). The attempt ends as aborted and the two tries left are not used.
TEST_F(HTTPRequestTest, AbortInsideTheTransferStopsFurtherData)
{
    // 256 chunks of 16 KiB with a pause of 1 ms spread the body out, so that much of it is still
    // to come when the first progress call aborts.
    Response big = Response::generatedBody(4 * 1024 * 1024);
    big.chunkSize = 16 * 1024;
    big.delayMs = 1;
    server.route("/big", big);
    HTTPRequest request(server.url("/big"));
    request.setNumberOfDownloadTries(3);
    request.setTimeOut(kTestIdleMs);
    ProgressLog progress;
    request.setOnProgress([&](uint64_t downloaded, uint64_t total) {
        progress.calls.push_back({downloaded, total});
        request.abort();
    });
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusAborted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 1);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_LT(progress.calls.back().downloaded, uint64_t{4 * 1024 * 1024});
}

// An exception from the callback must not leave send(). It turns into a failed attempt, and the
// retry calls the callback again, which gives two requests in all.
TEST_F(HTTPRequestTest, ThrowingProgressCallbackFailsTheAttempt)
{
    server.route("/file", Response::text(200, "data"));
    HTTPRequest request(server.url("/file"));
    request.setNumberOfDownloadTries(2);
    request.setOnProgress([](uint64_t, uint64_t) { throw std::runtime_error("window gone"); });
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
    EXPECT_EQ(server.requestCount("/file"), 2);
}

// Shutting the server down must not wait for answers that stall on purpose. The client then sees a
// closed connection and fails long before its own 5 second time-out.
TEST(TestHttpServerStop, EndsStalledAnswersAtOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    server.route("/hang", Response::stall());
    HTTPRequest request(server.url("/hang"));
    request.setTimeOut(kTestIdleMs);
    std::thread client([&] { request.send(); });
    // Only stored here and asserted after the join. A fatal assertion at this point would leave
    // the test with a running std::thread, whose destructor ends the whole program.
    const bool seen = waitForRequests(server, "/hang", 1);
    const auto start = Clock::now();
    server.stop();
    client.join();
    ASSERT_TRUE(seen);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTestIdleMs / 2));
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
}

// An abort applies to the send() that is running and is not remembered for the next one.
TEST_F(HTTPRequestTest, AbortWithoutARunningSendDoesNothing)
{
    server.route("/ok", Response::text(200, "fine"));
    HTTPRequest request(server.url("/ok"));
    request.abort();
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getBody(), "fine");
}

TEST_F(HTTPRequestTest, ProgressReportsTheKnownLength)
{
    // 16 chunks of 64 KiB and 7 bytes more, so that the last progress call has to account for a
    // partial chunk.
    const uint64_t size = 1024 * 1024 + 7;
    Response body = Response::generatedBody(size);
    body.chunkSize = 64 * 1024;
    server.route("/file", body);
    HTTPRequest request(server.url("/file"));
    ProgressLog progress;
    progress.attach(request);
    request.send();
    ASSERT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getBody(), TestHttpServer::generatedBody(size));
    ASSERT_FALSE(progress.calls.empty());
    uint64_t previous = 0;
    for (const ProgressCall& call : progress.calls) {
        EXPECT_EQ(call.total, size);
        // Strictly greater, starting from 0: a call without new bytes, at the start or later,
        // would fail here.
        EXPECT_GT(call.downloaded, previous);
        previous = call.downloaded;
    }
    EXPECT_EQ(progress.calls.back().downloaded, size);
}

// An answer without a Content-Length gives no total to report, whether it ends with the connection
// or with a last chunk. Every call then carries the largest value instead of 0, which could be
// mistaken for an empty body.
TEST_F(HTTPRequestTest, UnknownLengthGivesTheLargestTotal)
{
    const struct {
        const char* name;
        TestHttpServer::Framing framing;
    } cases[] = {{"close-delimited", TestHttpServer::Framing::CloseDelimited},
                 {"chunked", TestHttpServer::Framing::Chunked}};
    for (const auto& c : cases) {
        Response body = Response::generatedBody(300000);
        body.framing = c.framing;
        body.chunkSize = 50000;
        server.route("/unknown", body);
        HTTPRequest request(server.url("/unknown"));
        ProgressLog progress;
        progress.attach(request);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << c.name;
        EXPECT_EQ(request.getResponse().getBody(), TestHttpServer::generatedBody(300000)) << c.name;
        ASSERT_FALSE(progress.calls.empty()) << c.name;
        for (const ProgressCall& call : progress.calls) {
            EXPECT_EQ(call.total, kUnknownTotal) << c.name;
        }
        EXPECT_EQ(progress.calls.back().downloaded, 300000u) << c.name;
    }
}

// Progress is reported for bytes that arrived, so an empty answer completes without any call. A
// caller must not wait for a first or final call to learn that the transfer is over.
TEST_F(HTTPRequestTest, ZeroLengthBodyMakesNoProgressCall)
{
    server.route("/empty", Response::text(200, ""));
    HTTPRequest request(server.url("/empty"));
    ProgressLog progress;
    progress.attach(request);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getResponseCode(), 200);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(request.getResponse().getBody(), "");
}

TEST_F(HTTPRequestTest, BodyIntoCallersStream)
{
    server.route("/file", Response::text(200, "streamed"));
    HTTPRequest request(server.url("/file"));
    std::ostringstream out;
    request.setOutputStream(out);
    request.send();
    EXPECT_EQ(out.str(), "streamed");
    // The body goes to one place only: with a stream set, the response keeps no copy.
    EXPECT_EQ(request.getResponse().getBody(), "");
}

TEST_F(HTTPRequestTest, FailedCallersStreamLosesTheBytesButTheTransferCompletes)
{
    // A download file that could not be opened: the caller finds out from the
    // file's digest, not from the transfer.
    server.route("/file", Response::text(200, "streamed"));
    HTTPRequest request(server.url("/file"));
    request.setNumberOfDownloadTries(2);
    std::ostringstream out;
    // The stream is already failed before the transfer starts, and that is tolerated. A stream
    // that fails while the body is being written ends the attempt instead, as the /dev/full test
    // shows.
    out.setstate(std::ios::failbit);
    request.setOutputStream(out);
    ProgressLog progress;
    progress.attach(request);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getResponseCode(), 200);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 1);
    EXPECT_EQ(out.str(), "");
    ASSERT_FALSE(progress.calls.empty());
    // The 8 bytes of "streamed" are counted as they arrive, even though none of them was stored.
    EXPECT_EQ(progress.calls.back().downloaded, 8u);
}

TEST_F(HTTPRequestTest, FollowsRedirectsOverHttpOnly)
{
    server.route("/old", Response::redirect("/new", 301));
    server.route("/new", Response::text(200, "new place"));
    // A redirect to file: must fail rather than read from the local disk. Without that rule a
    // server could choose a file of this machine as the answer.
    server.route("/to-file", Response::redirect("file:///etc/hostname"));
    server.route("/loop", Response::redirect("/loop"));

    HTTPRequest moved(server.url("/old"));
    moved.send();
    EXPECT_EQ(moved.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(moved.getResponse().getResponseCode(), 200);
    EXPECT_EQ(moved.getResponse().getBody(), "new place");
    // Following a redirect is part of the same attempt and does not use up a try.
    EXPECT_EQ(moved.getResponse().getDownloadTries(), 1);

    HTTPRequest toFile(server.url("/to-file"));
    toFile.send();
    EXPECT_EQ(toFile.getResponse().getStatus(), HTTPResponse::StatusFailed);
    EXPECT_EQ(toFile.getResponse().getBody(), "");

    HTTPRequest loop(server.url("/loop"));
    loop.send();
    EXPECT_EQ(loop.getResponse().getStatus(), HTTPResponse::StatusFailed);
    EXPECT_EQ(server.requestCount("/loop"), 11);  // the first request and ten redirects
}

// Records the reasons of the failed attempts of one request.
struct FailureLog {
    std::vector<std::string> reasons;
    // Keeps this log's address in the callback, so the log has to live in place until send() is
    // over.
    void attach(HTTPRequest& request)
    {
        request.setOnAttemptFailed([this](int attempt, const std::string& reason) {
            // Attempts are numbered from 1 without gaps. Before the push the log holds the earlier
            // failures, so with one reason stored the next call must say 2.
            EXPECT_EQ(attempt, static_cast<int>(reasons.size()) + 1);
            reasons.push_back(reason);
        });
    }
};

// A redirect from https may only lead to https: a plain-HTTP answer must never
// stand in for a protected one. Plain http is followed where the address
// itself is plain http (a private mirror), also on to https.
TEST(HTTPRequestRedirect, FromHttpsOnlyToHttps)
{
    TestHttpServer secure(TestHttpServer::Scheme::Https);
    TestHttpServer plain;
    ASSERT_TRUE(secure.ok());
    ASSERT_TRUE(plain.ok());
    // Trusts the secure server's CA for all cases, so that a failure below comes from the redirect
    // rule and not from the certificate.
    const ScopedEnv trust("SSL_CERT_FILE", secure.caFile());
    plain.route("/evil.json", Response::text(200, "{\"evil\": true}"));
    plain.route("/plain.json", Response::text(200, "plain"));
    plain.route("/to-secure", Response::redirect(secure.url("/secure.json")));
    plain.route("/to-plain", Response::redirect(plain.url("/plain.json")));
    secure.route("/secure.json", Response::text(200, "secure"));
    secure.route("/to-evil", Response::redirect(plain.url("/evil.json")));
    // Schemes are case-insensitive in URLs, so a check that looks for lower-case "http:" alone
    // would let this one through.
    secure.route("/to-evil-upper", Response::redirect("HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/evil.json"));
    secure.route("/to-secure", Response::redirect(secure.url("/secure.json"), 301));
    // Two hops: the first stays on https and is followed, the second leads to http. The rule has
    // to hold at each hop, not just for the address first asked.
    secure.route("/via-secure-to-evil", Response::redirect(secure.url("/to-evil"), 307));
    // The chain would end on https again, but its middle hop is plain http. It is refused there,
    // so the reason names the plain server's /to-secure and not the final address.
    secure.route("/to-plain-via-plain", Response::redirect(plain.url("/to-secure")));

    const std::string refused = "redirect from https to http refused: ";
    const struct {
        const char* name;
        std::string url;
        const char* body;     // nullptr: the attempt fails
        std::string failure;  // the reason of a failed attempt
    } cases[] = {
        {"https to https", secure.url("/to-secure"), "secure", ""},
        {"https to http", secure.url("/to-evil"), nullptr, refused + plain.url("/evil.json")},
        {"https to HTTP in capitals", secure.url("/to-evil-upper"), nullptr,
         refused + "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/evil.json"},
        {"https to https to http", secure.url("/via-secure-to-evil"), nullptr, refused + plain.url("/evil.json")},
        {"https to http to https", secure.url("/to-plain-via-plain"), nullptr, refused + plain.url("/to-secure")},
        {"http to http", plain.url("/to-plain"), "plain", ""},
        {"http to https", plain.url("/to-secure"), "secure", ""},
    };
    for (const auto& c : cases) {
        HTTPRequest request(c.url);
        request.setNumberOfDownloadTries(2);
        request.setTimeOut(kTestIdleMs);
        FailureLog failures;
        failures.attach(request);
        request.send();
        if (c.body != nullptr) {
            EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << c.name;
            EXPECT_EQ(request.getResponse().getBody(), c.body) << c.name;
            EXPECT_TRUE(failures.reasons.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        EXPECT_EQ(request.getResponse().getResponseCode(), -100) << c.name;
        EXPECT_EQ(request.getResponse().getBody(), "") << c.name;
        // A refused redirect is a failed attempt like any other: the tries hold.
        EXPECT_EQ(failures.reasons, (std::vector<std::string>{c.failure, c.failure})) << c.name;
    }
    // The refusal has to come before the connection. Checking the address after the transfer would
    // already have sent the request in the clear.
    EXPECT_EQ(plain.requestCount("/evil.json"), 0) << "nothing may be asked of the plain server";
}

// Bytes beyond the cap end the attempt at once, whether the answer announces
// its length (refused before the body) or not (stopped at the first byte too
// many); exactly the cap is fine.
TEST_F(HTTPRequestTest, BodyCapsEndTheAttemptAtTheFirstByteTooMany)
{
    const uint64_t memoryCap = HTTPRequest::kMaximumMemoryBody;
    // Each limit is met once exactly and once passed by a single byte, with and without an
    // announced length. Chunked and close-delimited answers can be judged only by counting what
    // arrives.
    const struct {
        const char* name;
        uint64_t size;
        TestHttpServer::Framing framing;
        uint64_t cap;  // 0: the default of the in-memory body
        bool completes;
    } cases[] = {
        {"in memory, exactly 16 MiB", memoryCap, TestHttpServer::Framing::ContentLength, 0, true},
        {"in memory, 16 MiB and 1 byte, announced", memoryCap + 1, TestHttpServer::Framing::ContentLength, 0, false},
        {"in memory, 16 MiB and 1 byte, chunked", memoryCap + 1, TestHttpServer::Framing::Chunked, 0, false},
        {"a set cap, exactly", 100000, TestHttpServer::Framing::CloseDelimited, 100000, true},
        {"a set cap, one byte more, unannounced", 100001, TestHttpServer::Framing::CloseDelimited, 100000, false},
        {"a set cap, one byte more, announced", 100001, TestHttpServer::Framing::ContentLength, 100000, false},
    };
    for (const auto& c : cases) {
        Response body = Response::generatedBody(c.size);
        body.framing = c.framing;
        body.chunkSize = 64 * 1024;
        server.route("/body", body);
        HTTPRequest request(server.url("/body"));
        request.setNumberOfDownloadTries(2);
        // A cap of 0 in the table means that the setter is not called, so these rows test the
        // built-in limit of the in-memory body.
        if (c.cap != 0) {
            request.setMaximumBodySize(c.cap);
        }
        const uint64_t cap = c.cap != 0 ? c.cap : memoryCap;
        EXPECT_EQ(request.getMaximumBodySize(), cap) << c.name;
        FailureLog failures;
        failures.attach(request);
        request.send();
        if (c.completes) {
            EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << c.name;
            EXPECT_EQ(request.getResponse().getBody().size(), c.size) << c.name;
            continue;
        }
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        EXPECT_EQ(request.getResponse().getDownloadTries(), 2) << c.name;
        EXPECT_EQ(request.getResponse().getBody(), "") << c.name << ": a failed attempt leaves no answer";
        const std::string reason = "the answer is longer than " + std::to_string(cap) + " bytes";
        // The cap is applied to each attempt afresh: both tries fail with the same reason, which
        // names the limit and not the size of the answer.
        EXPECT_EQ(failures.reasons, (std::vector<std::string>{reason, reason})) << c.name;
    }
}

// A download into a file may be large, but not endless: 4 GiB unless told.
// The endless answer here stops at a cap a test can afford.
TEST_F(HTTPRequestTest, EndlessBodyIntoACallersStreamStopsAtTheCap)
{
    // Close-delimited framing announces no length. With a Content-Length the answer would be
    // refused before its body, and nothing would be written.
    Response endless = Response::generatedBody(std::numeric_limits<uint64_t>::max());
    endless.framing = TestHttpServer::Framing::CloseDelimited;
    server.route("/endless", endless);
    HTTPRequest request(server.url("/endless"));
    std::ostringstream out;
    request.setOutputStream(out);
    EXPECT_EQ(request.getMaximumBodySize(), uint64_t{4} << 30) << "the default for a caller's stream";
    request.setMaximumBodySize(3 * 1024 * 1024);
    FailureLog failures;
    failures.attach(request);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
    // What was written before the cap struck stays in the stream, so a caller has to discard a
    // failed download itself. The cap is still never exceeded there.
    EXPECT_LE(out.str().size(), 3u * 1024 * 1024);
    EXPECT_GT(out.str().size(), 2u * 1024 * 1024) << "it stopped at the cap, not long before";
    EXPECT_EQ(failures.reasons, std::vector<std::string>{"the answer is longer than 3145728 bytes"});
}

// A full disk (here /dev/full) ends the attempt at once and says so, whether
// the write fails while the body arrives or when the last buffered bytes go
// out at its end. The tries still hold: each attempt fails the same way.
TEST_F(HTTPRequestTest, AFailedWriteEndsTheAttemptAndNamesTheError)
{
    // 2 MiB overflow the stream's buffer and fail during the transfer. 100 bytes stay in the
    // buffer, so their error appears only when the stream is flushed; without a flush at the end
    // the attempt would pass for a success.
    const struct {
        const char* name;
        uint64_t size;
    } cases[] = {{"large body", 2 * 1024 * 1024}, {"body that fits the stream's buffer", 100}};
    for (const auto& c : cases) {
        server.route("/file", Response::generatedBody(c.size));
        // Opening /dev/full works; writing to it fails with ENOSPC. Both attempts of a round use
        // this one stream, so the second has to report the same error although the stream has
        // already failed once.
        std::ofstream full("/dev/full", std::ios::binary);
        ASSERT_TRUE(full.is_open());
        HTTPRequest request(server.url("/file"));
        request.setNumberOfDownloadTries(2);
        request.setOutputStream(full);
        FailureLog failures;
        failures.attach(request);
        // Both rounds use the same path, so the requests of this round are the difference to the
        // count before it.
        const int before = server.requestCount("/file");
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        EXPECT_EQ(server.requestCount("/file") - before, 2) << c.name;
        const std::string reason = std::string("writing the body failed: ") + std::strerror(ENOSPC);
        EXPECT_EQ(failures.reasons, (std::vector<std::string>{reason, reason})) << c.name;
    }
}

TEST(HTTPRequestTls, TrustedCertificateFromSslCertFile)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    const ScopedEnv trust("SSL_CERT_FILE", server.caFile());
    // The certificate has to be valid for the host in the server's own URL and for the name
    // localhost as well.
    for (const std::string& url : {server.url("/secure"),
                                   "https://localhost:" + std::to_string(server.port()) + "/secure"}) {
        HTTPRequest request(url);
        request.setTimeOut(kTestIdleMs);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << url;
        EXPECT_EQ(request.getResponse().getBody(), "secret") << url;
    }
}

// A server whose CA is not among the trusted ones must not deliver anything: no body and no code
// reach the caller. The certificate error counts as a failed attempt like a refused connection, so
// both tries are used.
TEST(HTTPRequestTls, UntrustedCertificateFails)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    TempDir dir;
    // A second CA that did not sign the server's certificate. Its file is well formed, so the
    // failure comes from the missing trust and not from an unreadable file.
    const TestCertificate stranger;
    ASSERT_TRUE(stranger.writeCaFile(dir.file("other-ca.pem")));
    const struct {
        const char* name;
        std::string caFile;
    } cases[] = {{"another CA", dir.file("other-ca.pem")}, {"system CAs", ""}};
    for (const auto& c : cases) {
        const ScopedEnv trust("SSL_CERT_FILE", c.caFile);
        // The other two variables that can name CAs are taken over as well, so that settings of
        // the machine running the test do not decide the outcome.
        const ScopedEnvironmentVariable caBundle("CURL_CA_BUNDLE");
        const ScopedEnvironmentVariable caDirectory("SSL_CERT_DIR");
        HTTPRequest request(server.url("/secure"));
        request.setNumberOfDownloadTries(2);
        request.setTimeOut(kTestIdleMs);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        EXPECT_EQ(request.getResponse().getResponseCode(), -100) << c.name;
        EXPECT_EQ(request.getResponse().getBody(), "") << c.name;
        EXPECT_EQ(request.getResponse().getDownloadTries(), 2) << c.name;
    }
}

// DIR/NAME as OpenSSL looks CAs up in: the given CA certificates, and the
// subject-hash names `openssl rehash` makes for them.
std::string hashedCaDirectory(const TempDir& dir, const std::string& name, const std::vector<std::string>& caPems)
{
    // The overload with an error code reports a failure instead of throwing. It is folded into the
    // empty result below.
    std::error_code error;
    std::filesystem::create_directories(dir.file(name), error);
    for (size_t i = 0; i < caPems.size(); ++i) {
        dir.write(name + "/ca" + std::to_string(i) + ".pem", caPems[i]);
    }
    // The rehash runs only if the directory could be made. An empty string stands for failure at
    // either step, and the caller must check it, since an empty name would mean something else as
    // a variable's value.
    return !error && ChildProcess::runTool({"openssl", "rehash", dir.file(name)}) ? dir.file(name) : std::string();
}

// Without a CA file named, certificates are looked up in the hashed CA
// directory: SSL_CERT_DIR, or the system's. A file named by SSL_CERT_FILE (or
// else CURL_CA_BUNDLE) is then the whole trust: the directory does not count.
TEST(HTTPRequestTls, TrustComesFromTheNamedFileOrElseTheHashedDirectory)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    TempDir dir;
    const TestCertificate stranger;
    ASSERT_TRUE(stranger.writeCaFile(dir.file("stranger.pem")));
    // Holds the stranger's CA beside the right one, so the lookup has to find the matching
    // certificate among several.
    const std::string trusting = hashedCaDirectory(dir, "trusting", {stranger.caPem(), TempDir::read(server.caFile())});
    const std::string strange = hashedCaDirectory(dir, "strange", {stranger.caPem()});
    const std::string empty = hashedCaDirectory(dir, "empty", {});
    ASSERT_FALSE(trusting.empty() || strange.empty() || empty.empty());

    // The rows without trust are the telling ones: where a named file lacks the CA, the directory
    // or the lower-ranking variable often has it. A transport that merged its sources, or fell
    // back from one to the next, would connect there.
    const struct {
        const char* name;
        std::string certFile;  // "": not set
        std::string caBundle;
        std::string certDir;
        bool trusted;
    } cases[] = {
        {"a hashed directory with the CA", "", "", trusting, true},
        {"a hashed directory without it", "", "", strange, false},
        {"an empty directory", "", "", empty, false},
        {"a directory that is not there", "", "", dir.file("missing"), false},
        {"CURL_CA_BUNDLE with the CA", "", server.caFile(), "", true},
        {"CURL_CA_BUNDLE without it", "", dir.file("stranger.pem"), trusting, false},
        {"SSL_CERT_FILE without it", dir.file("stranger.pem"), "", trusting, false},
        {"SSL_CERT_FILE before CURL_CA_BUNDLE", dir.file("stranger.pem"), server.caFile(), "", false},
        {"SSL_CERT_FILE with the CA", server.caFile(), dir.file("stranger.pem"), strange, true},
    };
    for (const auto& c : cases) {
        // All three variables are set in every round and restored at its end, so that no row
        // inherits a value from the one before or from the environment.
        const ScopedEnvironmentVariable certFile("SSL_CERT_FILE", c.certFile);
        const ScopedEnvironmentVariable caBundle("CURL_CA_BUNDLE", c.caBundle);
        const ScopedEnvironmentVariable certDir("SSL_CERT_DIR", c.certDir);
        HTTPRequest request(server.url("/secure"));
        request.setTimeOut(kTestIdleMs);
        FailureLog failures;
        failures.attach(request);
        request.send();
        if (c.trusted) {
            EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << c.name;
            EXPECT_EQ(request.getResponse().getBody(), "secret") << c.name;
            continue;
        }
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        // One reason, since the request makes a single try. The next check looks for a part of
        // libcurl's message, as the rest of the text depends on the particular problem.
        ASSERT_EQ(failures.reasons.size(), 1u) << c.name;
        EXPECT_NE(failures.reasons[0].find("SSL certificate problem"), std::string::npos)
            << c.name << ": " << failures.reasons[0];
    }
}

}  // namespace

// A header value with a line break would end its header and start another (or
// the body): such a request fails before anything is sent, on every try.
TEST_F(HTTPRequestTest, AHeaderValueWithALineBreakIsNeverSent)
{
    server.route("/h", Response::text(200, "ok"));
    // Each row applies one setter to an otherwise valid request. Cookie names count as much as
    // their values, because both are joined into the same header line. A lone CR or a lone LF is
    // enough for a refusal, not just the pair.
    const struct {
        const char* name;
        std::function<void(HTTPRequest&)> set;
    } cases[] = {
        {"cookie with CR LF", [](HTTPRequest& r) { r.setCookie("a", "1\r\nX-Injected: yes"); }},
        {"cookie name with LF", [](HTTPRequest& r) { r.setCookie("a\nX-Injected: yes", "1"); }},
        {"content type with CR", [](HTTPRequest& r) { r.setRequestContentType("text/plain\rX-Injected: yes"); }},
        {"content type with LF", [](HTTPRequest& r) { r.setRequestContentType("text/plain\n\nbody"); }},
    };
    for (const auto& c : cases) {
        HTTPRequest request(server.url("/h"));
        request.setNumberOfDownloadTries(2);
        c.set(request);
        FailureLog failures;
        failures.attach(request);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.name;
        // Two equal reasons, one for each try: the check is made in every attempt and the request
        // is not given up early.
        EXPECT_EQ(failures.reasons, std::vector<std::string>(2, "a request header holds a line break")) << c.name;
    }
    EXPECT_EQ(server.requestCount("/h"), 0) << "nothing may reach the server";
}

// An option the transport relies on for safety that libcurl refuses fails the
// request, instead of leaving libcurl's default in its place: here a CA bundle
// or directory name past libcurl's length limit, whose refusal would mean the
// system's CAs.
TEST(HTTPRequestTls, ARefusedSafetyOptionFailsTheRequest)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    // 9437184 characters, past the length that libcurl accepts for a string option. The path need
    // not exist, as the option is refused before any file is opened.
    const std::string tooLong(9 * 1024 * 1024, 'a');
    // SSL_CERT_FILE and CURL_CA_BUNDLE end in the same libcurl option, the directory in another.
    // The reason names the option and not the variable.
    const struct {
        const char* variable;
        const char* refusal;
    } cases[] = {
        {"SSL_CERT_FILE", "libcurl refused CURLOPT_CAINFO: "},
        {"CURL_CA_BUNDLE", "libcurl refused CURLOPT_CAINFO: "},
        {"SSL_CERT_DIR", "libcurl refused CURLOPT_CAPATH: "},
    };
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable certFile("SSL_CERT_FILE");
        const ScopedEnvironmentVariable caBundle("CURL_CA_BUNDLE");
        const ScopedEnvironmentVariable certDir("SSL_CERT_DIR");
        // Must come after the three lines above, which take over the same variable: set earlier,
        // the long value would be replaced. The scopes end in reverse order, so the machine's own
        // value is the last one put back.
        const ScopedEnvironmentVariable trust(c.variable, tooLong);
        HTTPRequest request(server.url("/secure"));
        request.setTimeOut(kTestIdleMs);
        FailureLog failures;
        failures.attach(request);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed) << c.variable;
        ASSERT_EQ(failures.reasons.size(), 1u) << c.variable;
        // Only the beginning is compared, because libcurl's own error text follows it.
        EXPECT_EQ(failures.reasons[0].rfind(c.refusal, 0), 0u) << c.variable << ": " << failures.reasons[0];
    }
    // The request has to fail before it connects. One that went ahead with another set of CAs
    // could reach the server and would be counted here.
    EXPECT_EQ(server.requestCount("/secure"), 0);
}
