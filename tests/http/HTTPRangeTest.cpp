// Requests for one byte range against the loopback server: exactly the range,
// every other answer told apart from a failed transfer, and successive ranges
// over one kept-alive connection.
#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "http/HTTPConnectionShare.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;
using Fault = TestHttpServer::RangeFault;
using RangeAnswer = HTTPResponse::RangeAnswer;

// The cases reach from offset 0 to the last byte at 299999, and one asks on purpose up to kSize +
// 10. The share test ends at 4 * 40000 + 9999 = 169999, so a smaller size here would turn its
// exact ranges into refused ones.
constexpr uint64_t kSize = 300000;

// With no fault this is the server that answers a range correctly. A fault changes how it answers
// while it still counts as one that serves ranges.
Response ranged(Fault fault = Fault::None)
{
    Response response = Response::generatedBody(kSize);
    response.ranges = true;
    response.rangeFault = fault;
    return response;
}

// What one fetch left behind, copied out because the request and its response are gone once
// fetchRange returns. The defaults for status and code are those of a response before any send.
struct Outcome {
    HTTPResponse::Status status = HTTPResponse::StatusNone;
    int code = -100;
    RangeAnswer answer = RangeAnswer::NotAsked;
    std::string refusal;
    uint64_t total = 0;
    std::string body;
    // A list rather than a single value, so that a second call of the body-start callback would
    // show up as a second entry.
    std::vector<uint64_t> bodyStarts;
    uint64_t lastDownloaded = 0;
    uint64_t progressTotal = 0;
    int tries = 0;
};

// Sends one request for the bytes first to last, both included: 0 and 999 ask for 1000 bytes. A
// total of 0 means that the caller names no size for the resource. Without a share the request
// stands alone.
Outcome fetchRange(const std::string& url, uint64_t first, uint64_t last, bool toStream,
                   HTTPConnectionShare* share = nullptr, int tries = 1, uint64_t total = 0)
{
    // The outcome and the stream are declared before the request because the request's callbacks
    // and output refer to them. Locals are destroyed in reverse order, so both outlive it.
    Outcome outcome;
    std::ostringstream stream;
    HTTPRequest request(url);
    request.setTimeOut(5000);
    request.setNumberOfDownloadTries(tries);
    if (toStream) {
        request.setOutputStream(stream);
    }
    if (share != nullptr) {
        request.setConnectionShare(*share);
    }
    request.setByteRange(first, last, total);
    request.setOnBodyStart([&](uint64_t start) {
        outcome.bodyStarts.push_back(start);
        return true;
    });
    // This total is the callback's own parameter and hides the expected size passed to fetchRange.
    request.setOnProgress([&](uint64_t downloaded, uint64_t total) {
        outcome.lastDownloaded = downloaded;
        outcome.progressTotal = total;
    });
    request.send();
    const HTTPResponse& response = request.getResponse();
    outcome.status = response.getStatus();
    outcome.code = response.getResponseCode();
    outcome.answer = response.getRangeAnswer();
    outcome.refusal = response.getRangeRefusal();
    outcome.total = response.getRangeTotal();
    outcome.body = toStream ? stream.str() : response.getBody();
    outcome.tries = response.getDownloadTries();
    return outcome;
}

TEST(HTTPRange, AnExactRangeIsTheAskedBytesAlone)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    server.route("/package", ranged());
    const std::string whole = TestHttpServer::generatedBody(kSize);
    // toStream also decides whether the size is named: the streamed cases pass kSize, the
    // in-memory ones 0. Both ways must give an exact range.
    const struct {
        const char* name;
        uint64_t first;
        uint64_t last;
        bool toStream;
    } cases[] = {
        {"the first byte", 0, 0, false},
        {"a run at the start", 0, 999, false},
        {"a run in the middle", 123457, 200000, true},
        {"the last byte", kSize - 1, kSize - 1, true},
        {"all but the first byte", 1, kSize - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so its count keeps growing. The difference to this value shows
        // that a case made exactly one request.
        const int before = server.requestCount("/package");
        // The size, when given, must be the resource's.
        const Outcome outcome =
            fetchRange(server.url("/package"), c.first, c.last, c.toStream, nullptr, 1, c.toStream ? kSize : 0);
        ASSERT_EQ(outcome.status, HTTPResponse::StatusCompleted);
        EXPECT_EQ(outcome.code, 206);
        EXPECT_EQ(outcome.answer, RangeAnswer::Exact) << outcome.refusal;
        EXPECT_EQ(outcome.refusal, "");
        EXPECT_EQ(outcome.total, kSize);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of up to 299999
        // bytes. The end is inclusive, hence the + 1: 123457 to 200000 is 76544 bytes.
        EXPECT_TRUE(outcome.body == whole.substr(c.first, c.last - c.first + 1));
        EXPECT_EQ(outcome.bodyStarts, std::vector<uint64_t>{c.first});
        // Progress counts the range's own bytes.
        EXPECT_EQ(outcome.lastDownloaded, c.last - c.first + 1);
        EXPECT_EQ(outcome.progressTotal, c.last - c.first + 1);
        ASSERT_EQ(server.requestCount("/package"), before + 1);
        const TestHttpServer::RecordedRequest request = server.lastRequest("/package");
        EXPECT_EQ(request.headers.at("range"), "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last));
        EXPECT_EQ(request.headers.count("if-range"), 0u);
    }
    // A redirect leads the same range to where the package is.
    server.route("/moved", Response::redirect("/package"));
    // The last request seen at /package is the second hop, so its range header shows that the
    // range survives the redirect.
    const Outcome moved = fetchRange(server.url("/moved"), 1000, 1999, true);
    EXPECT_EQ(moved.answer, RangeAnswer::Exact) << moved.refusal;
    EXPECT_TRUE(moved.body == whole.substr(1000, 1000));
    EXPECT_EQ(server.lastRequest("/package").headers.at("range"), "bytes=1000-1999");
}

// Whatever else comes back completes as "no range", once, without its body:
// the caller then fetches the whole package instead.
TEST(HTTPRange, EveryOtherAnswerIsNoRange)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    // Code 206 alone does not make a range exact: several rows carry it and are still refused. In
    // the row past the end, 21 bytes are asked from offset 299990, where the resource has 10 left.
    const struct {
        const char* name;
        Response response;
        uint64_t first;
        uint64_t last;
        int code;
        uint64_t total = 0;
    } cases[] = {
        {"the whole body with a 200", ranged(Fault::Whole), 100, 199, 200},
        {"a server that serves no ranges", Response::generatedBody(kSize), 100, 199, 200},
        {"416", ranged(Fault::Unsatisfiable), 100, 199, 416},
        {"501", ranged(Fault::NotImplemented), 100, 199, 501},
        {"a multipart body", ranged(Fault::Multipart), 100, 199, 206},
        {"another range", ranged(Fault::Shifted), 100, 199, 206},
        {"a short body", ranged(Fault::Short), 100, 199, 206},
        {"a range past the end, answered with less", ranged(), kSize - 10, kSize + 10, 206},
        {"an empty 200", Response::text(200, ""), 0, 9, 200},
        {"404", Response::text(404, "no such package"), 0, 9, 404},
        {"a range of a resource of another size", ranged(), 0, 9, 206, kSize + 1},
    };
    for (const auto& c : cases) {
        for (const bool toStream : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toStream ? ", into a stream" : ", in memory"));
            // Each run gets its own path, such as /m2 for the third row in memory, so that its
            // request count can be compared with 1. The subtraction needs c to be a reference into
            // the array; a copy would not point there.
            const std::string path = std::string("/") + (toStream ? "s" : "m") + std::to_string(&c - cases);
            server.route(path, c.response);
            // Three tries are allowed, yet one is expected: a refusal is a finished answer and is
            // not asked for again.
            const Outcome outcome = fetchRange(server.url(path), c.first, c.last, toStream, nullptr, 3, c.total);
            EXPECT_EQ(outcome.status, HTTPResponse::StatusCompleted);
            EXPECT_EQ(outcome.code, c.code);
            EXPECT_EQ(outcome.answer, RangeAnswer::Refused);
            EXPECT_NE(outcome.refusal, "");
            EXPECT_EQ(outcome.total, 0u);
            EXPECT_EQ(outcome.tries, 1);
            EXPECT_EQ(server.requestCount(path), 1);
            if (!toStream) {
                EXPECT_EQ(outcome.body, "");
            }
        }
    }
}

// A broken transfer says nothing about whether the server serves ranges. It therefore fails, uses
// up its tries and leaves the range answer at NotAsked, unlike a refusal, which completes on the
// first try.
TEST(HTTPRange, AFailedTransferIsNoAnswerAtAll)
{
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    Response dropped = ranged();
    // The cut after 50 bytes falls well inside the 1000 bytes asked for.
    dropped.dropAfter = 50;
    server.route("/dropped", dropped);
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"a refused connection", "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) + "/package"},
        {"a connection cut in the range", server.url("/dropped")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = fetchRange(c.url, 0, 999, false, nullptr, 2);
        EXPECT_EQ(outcome.status, HTTPResponse::StatusFailed);
        EXPECT_EQ(outcome.answer, RangeAnswer::NotAsked);
        EXPECT_EQ(outcome.tries, 2);
        EXPECT_EQ(outcome.body, "");
    }
}

// One share keeps the connection (and its TLS session) for the next range;
// without it every request connects anew.
TEST(HTTPRange, SuccessiveRangesReuseOneConnectionThroughAShare)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    // Must stay in scope for both loops, since each fetch checks the server's certificate against
    // this CA file.
    const ScopedEnvironmentVariable trust("SSL_CERT_FILE", server.caFile());
    server.setKeepAlive(true);
    server.route("/package", ranged());
    const std::string whole = TestHttpServer::generatedBody(kSize);
    constexpr int kRanges = 5;
    HTTPConnectionShare share;
    ASSERT_TRUE(share.valid());
    for (int i = 0; i < kRanges; ++i) {
        // The ranges start at 0, 40000, up to 160000, with gaps between them. Even rounds write to
        // a stream and odd ones to memory, so the connection has to survive a change of
        // destination.
        const uint64_t first = 40000u * static_cast<uint64_t>(i);
        const Outcome outcome = fetchRange(server.url("/package"), first, first + 9999, i % 2 == 0, &share);
        ASSERT_EQ(outcome.answer, RangeAnswer::Exact) << i << ": " << outcome.refusal;
        EXPECT_TRUE(outcome.body == whole.substr(first, 10000)) << i;
    }
    EXPECT_EQ(server.connectionCount(), 1);

    // The same server still offers keep-alive, but these five requests carry no share. Each opens
    // its own connection, which brings the count from 1 to 6.
    for (int i = 0; i < kRanges; ++i) {
        const Outcome outcome = fetchRange(server.url("/package"), 0, 99, false);
        ASSERT_EQ(outcome.answer, RangeAnswer::Exact) << i << ": " << outcome.refusal;
    }
    EXPECT_EQ(server.connectionCount(), 1 + kRanges);
}

} // namespace
