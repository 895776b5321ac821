#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
// Every request that might hang ends after this much silence at the latest.
constexpr unsigned int kTestIdleMs = 5000;

struct ProgressCall {
    uint64_t downloaded;
    uint64_t total;
};

// Records the progress calls of one request.
struct ProgressLog {
    std::vector<ProgressCall> calls;
    void attach(HTTPRequest& request)
    {
        request.setOnProgress([this](uint64_t downloaded, uint64_t total) { calls.push_back({downloaded, total}); });
    }
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : mName(name)
    {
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
    const char* mName;
    bool mHad;
    std::string mOld;
};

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

class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    TestHttpServer server;
};

TEST(HTTPRequestModel, VerbTextForEveryMethodValue)
{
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

TEST(HTTPRequestModel, CookiesInNameOrder)
{
    HTTPRequest request("http://127.0.0.1/");
    EXPECT_EQ(request.getCookieDataAsString(), "");
    request.setCookie("b", "2");
    request.setCookie("a", "1");
    EXPECT_EQ(request.getCookieDataAsString(), "a=1; b=2;");
}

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
    server.route("/drop", {dropped, Response::text(200, "0123456789abcdef")});
    HTTPRequest request(server.url("/drop"));
    request.setNumberOfDownloadTries(3);
    ProgressLog progress;
    progress.attach(request);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 2);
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
    EXPECT_EQ(out.str(), "01230123456789");
    EXPECT_EQ(request.getResponse().getBody(), "");
}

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
    EXPECT_EQ(request.getResponse().getResponseCode(), -100);
}

TEST_F(HTTPRequestTest, TimeOutNeverCapsATransferThatKeepsMoving)
{
    Response slow = Response::generatedBody(8 * 100);
    slow.chunkSize = 100;
    slow.delayMs = 100;  // 800 ms in all, never 300 ms without bytes
    server.route("/slow", slow);
    HTTPRequest request(server.url("/slow"));
    request.setTimeOut(300);
    request.send();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(request.getResponse().getBody(), TestHttpServer::generatedBody(800));
}

TEST_F(HTTPRequestTest, AbortFromAnotherThreadEndsTheFirstAttempt)
{
    server.route("/hang", Response::stall());
    HTTPRequest request(server.url("/hang"));
    request.setNumberOfDownloadTries(3);
    request.setTimeOut(kTestIdleMs);
    std::thread closer([&] {
        if (waitForRequests(server, "/hang", 1)) {
            request.abort();
        }
    });
    const auto start = Clock::now();
    request.send();
    const auto elapsed = Clock::now() - start;
    closer.join();
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusAborted);
    EXPECT_EQ(request.getResponse().getDownloadTries(), 1);
    EXPECT_EQ(server.requestCount("/hang"), 1);
    // Far below the idle time-out: the abort, not the time-out, ended it.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTestIdleMs / 2));
}

TEST_F(HTTPRequestTest, AbortInsideTheTransferStopsFurtherData)
{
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

TEST(TestHttpServerStop, EndsStalledAnswersAtOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    server.route("/hang", Response::stall());
    HTTPRequest request(server.url("/hang"));
    request.setTimeOut(kTestIdleMs);
    std::thread client([&] { request.send(); });
    const bool seen = waitForRequests(server, "/hang", 1);
    const auto start = Clock::now();
    server.stop();
    client.join();
    ASSERT_TRUE(seen);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTestIdleMs / 2));
    EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusFailed);
}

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
        EXPECT_GT(call.downloaded, previous);
        previous = call.downloaded;
    }
    EXPECT_EQ(progress.calls.back().downloaded, size);
}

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
    EXPECT_EQ(progress.calls.back().downloaded, 8u);
}

TEST_F(HTTPRequestTest, FollowsRedirectsOverHttpOnly)
{
    server.route("/old", Response::redirect("/new", 301));
    server.route("/new", Response::text(200, "new place"));
    server.route("/to-file", Response::redirect("file:///etc/hostname"));
    server.route("/loop", Response::redirect("/loop"));

    HTTPRequest moved(server.url("/old"));
    moved.send();
    EXPECT_EQ(moved.getResponse().getStatus(), HTTPResponse::StatusCompleted);
    EXPECT_EQ(moved.getResponse().getResponseCode(), 200);
    EXPECT_EQ(moved.getResponse().getBody(), "new place");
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

TEST(HTTPRequestTls, TrustedCertificateFromSslCertFile)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    const ScopedEnv trust("SSL_CERT_FILE", server.caFile());
    for (const std::string& url : {server.url("/secure"),
                                   "https://localhost:" + std::to_string(server.port()) + "/secure"}) {
        HTTPRequest request(url);
        request.setTimeOut(kTestIdleMs);
        request.send();
        EXPECT_EQ(request.getResponse().getStatus(), HTTPResponse::StatusCompleted) << url;
        EXPECT_EQ(request.getResponse().getBody(), "secret") << url;
    }
}

TEST(HTTPRequestTls, UntrustedCertificateFails)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    server.route("/secure", Response::text(200, "secret"));
    TempDir dir;
    const TestCertificate stranger;
    ASSERT_TRUE(stranger.writeCaFile(dir.file("other-ca.pem")));
    const struct {
        const char* name;
        std::string caFile;
    } cases[] = {{"another CA", dir.file("other-ca.pem")}, {"system CAs", ""}};
    for (const auto& c : cases) {
        const ScopedEnv trust("SSL_CERT_FILE", c.caFile);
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

}  // namespace
