#pragma once

// An HTTP/1.1 (or HTTPS) server on 127.0.0.1 for tests and benchmarks, in the
// test's own process. The system picks the port; the server listens as soon as
// it is built (ok() tells whether that worked) and every answer closes its
// connection unless setKeepAlive(true) keeps connections open for the next
// request. One thread accepts, one thread serves each connection.
//
//   TestHttpServer server;                               // or {TestHttpServer::Scheme::Https}
//   server.route("/manifest", TestHttpServer::Response::text(200, "{}"));
//   server.route("/flaky", {TestHttpServer::Response::text(503, "busy"),
//                           TestHttpServer::Response::text(200, "ok")});
//   HTTPRequest request(server.url("/manifest"));
//   ... server.requestCount("/flaky"), server.lastRequest("/manifest").headers["user-agent"]
//
// A path without a route answers 404. Routes may be changed while the server
// runs. stop() (also run by the destructor) never hangs: it wakes stalled and
// slow answers, shuts every connection and joins every thread.
// HTTPS: the certificate is made at start (TestCertificate) for 127.0.0.1 and
// localhost; caFile() is a PEM file with its CA, for SSL_CERT_FILE. Writing to a
// closed connection must not kill the process, so building a server sets
// SIGPIPE to be ignored; and it adds 127.0.0.1 and localhost to no_proxy and
// NO_PROXY, so that a proxy in the environment never carries test traffic.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TempDir.h"

struct ssl_ctx_st;

class TestHttpServer {
public:
    enum class Scheme { Http, Https };
    // How the end of the body is shown: a Content-Length header, chunked
    // transfer coding, or only by closing the connection (no length known).
    enum class Framing { ContentLength, Chunked, CloseDelimited };
    // How an answer that serves ranges misanswers a request for a range: the
    // whole body with a 200, a 416, a 501, the range as a one-part
    // multipart/byteranges body, the range one byte further on, or the range
    // one byte short (its Content-Range as asked, its Content-Length true).
    enum class RangeFault { None, Whole, Unsatisfiable, NotImplemented, Multipart, Shifted, Short };

    struct Response {
        int status = 200;
        std::string body;
        // When set, the body is generatedSize bytes of generatedByte(), made on
        // the fly (no memory held for it) and `body` is ignored.
        bool generated = false;
        uint64_t generatedSize = 0;
        Framing framing = Framing::ContentLength;
        // Extra header lines, e.g. {"Location", "/other"}.
        std::vector<std::pair<std::string, std::string>> headers;
        // Bytes per write (and per chunk when chunked).
        size_t chunkSize = 256 * 1024;
        // Pause before each write: a slow answer.
        int delayMs = 0;
        // >= 0: close the connection once this many body bytes are out.
        int64_t dropAfter = -1;
        // >= 0: send this many body bytes, then nothing more until the server stops.
        int64_t stallAfter = -1;
        // Read the request, then send nothing at all until the server stops.
        bool stallBeforeHead = false;
        // Serves byte ranges: "Accept-Ranges: bytes", and a request for
        // "bytes=N-" gets a 206 with the bytes from N on ("bytes=N-M": from N
        // to M, or to the end when that comes first), unless its If-Range
        // differs from this answer's ETag (or else Last-Modified) header: then
        // it gets all of them. dropAfter and stallAfter count the bytes of
        // this answer's body, which for a 206 starts at N.
        bool ranges = false;
        // Where the body that is sent starts and, when not 0, where it ends
        // (one past its last byte); the server sets them for a 206.
        uint64_t rangeStart = 0;
        uint64_t rangeEnd = 0;
        RangeFault rangeFault = RangeFault::None;

        static Response text(int status, const std::string& body);
        static Response redirect(const std::string& location, int status = 302);
        static Response generatedBody(uint64_t size);
        static Response stall();
    };

    struct RecordedRequest {
        std::string method;
        std::string target;
        // Names in lower case.
        std::map<std::string, std::string> headers;
        std::string body;
    };

    explicit TestHttpServer(Scheme scheme = Scheme::Http);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool ok() const { return mListenFd >= 0; }
    int port() const { return mPort; }
    // "http://127.0.0.1:<port><path>" (https for an HTTPS server).
    std::string url(const std::string& path) const;
    // Empty for a plain server.
    const std::string& caFile() const { return mCaFile; }

    void route(const std::string& path, const Response& response);
    // The n-th request to `path` gets sequence[n], the last one again after that.
    void route(const std::string& path, const std::vector<Response>& sequence);

    // Requests whose path (query removed) was `path`, answered or not.
    int requestCount(const std::string& path) const;
    // Whether `count` requests for `path` have come within `milliseconds`.
    bool waitForRequests(const std::string& path, int count, int milliseconds) const;
    RecordedRequest lastRequest(const std::string& path) const;
    // Every request for `path`, in the order they came.
    std::vector<RecordedRequest> requests(const std::string& path) const;
    // Body bytes written to the connections of requests for `path`.
    uint64_t bodyBytesSent(const std::string& path) const;

    void stop();

    // Keeps each connection open after an answer with a length, for the next
    // request on it (HTTP/1.1 keep-alive), until the client closes it.
    void setKeepAlive(bool keepAlive) { mKeepAlive = keepAlive; }
    // Connections accepted since the server started.
    int connectionCount() const;

    // HTTPS: every connection waits this long before its TLS handshake (a slow link).
    void setHandshakeDelay(int milliseconds) { mHandshakeDelayMs = milliseconds; }

    // A loopback port that nothing listens on (bound and released at once):
    // connections to it are refused.
    static int closedPort();

    // The generated body: byte i is i % 251, a cycle that never lines up with
    // buffer sizes.
    static char generatedByte(uint64_t offset) { return static_cast<char>(offset % 251); }
    static std::string generatedBody(uint64_t size);

private:
    struct Connection;
    struct Route {
        std::vector<Response> sequence;
        int count = 0;
        RecordedRequest last;
        std::vector<RecordedRequest> all;
        uint64_t bodyBytesSent = 0;
    };

    void acceptLoop();
    void serve(Connection& connection);
    // Reads and answers one request; false when the connection must close.
    // `written`: whether the answer went out whole.
    bool serveOne(Connection& connection, std::string& received, bool& written);
    bool nextResponse(const RecordedRequest& request, Response& response);
    bool writeResponse(Connection& connection, const std::string& path, const Response& response, bool keepOpen);
    bool writeBody(Connection& connection, const std::string& path, const Response& response);
    void countSent(const std::string& path, int64_t bytes);
    // Waits up to `milliseconds` (forever when negative); false once stopping.
    bool pause(int milliseconds);
    bool setUpTls();
    void reapFinished();

    const Scheme mScheme;
    int mListenFd;
    int mPort;
    TempDir mDir;
    std::string mCaFile;
    struct SslContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    std::unique_ptr<ssl_ctx_st, SslContextDeleter> mSslContext;

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    mutable std::condition_variable mRequestCame;
    bool mStopping;
    std::map<std::string, Route> mRoutes;
    std::vector<std::unique_ptr<Connection>> mConnections;
    std::thread mAcceptThread;
    std::atomic<int> mHandshakeDelayMs{0};
    std::atomic<bool> mKeepAlive{false};
    int mConnectionCount = 0;
};
