/*
 * Serves scripted HTTP or HTTPS answers on a loopback port, and can cut, stall, delay or falsify
 * them on purpose. One thread accepts connections and gives each its own thread, which reads a
 * request, picks the route's next answer, applies any range and writes it, repeating while the
 * connection is kept open. Routes, counters, the connection list and the stop flag are shared
 * under mMutex. stop() raises the flag, wakes sleepers, shuts the sockets down and joins the
 * threads; the listening socket is closed only after that.
 */
#include "support/TestHttpServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "support/TestCertificate.h"

// One accepted socket with the thread that serves it. ssl stays null for plain HTTP, which is how
// read and write choose their path. The thread must be joined before the object is destroyed,
// since destroying a joinable std::thread ends the process.
struct TestHttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::thread thread;
    std::atomic<bool> done{false};

    ~Connection()
    {
        // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not
        // close it and it is closed separately afterwards.
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // End of stream, timeout and error all come back as -1; callers only need to know that no more
    // bytes will arrive.
    long read(char* buffer, size_t size)
    {
        if (ssl != nullptr) {
            const int got = SSL_read(ssl, buffer, static_cast<int>(size));
            return got > 0 ? got : -1;
        }
        const ssize_t got = ::recv(fd, buffer, size, 0);
        return got > 0 ? static_cast<long>(got) : -1;
    }

    // Loops because a single send may take only part of the data. The piece given to SSL_write is
    // capped at 2^30 bytes to fit its int length. An empty buffer succeeds without touching the
    // socket.
    bool write(const char* data, size_t size)
    {
        while (size > 0) {
            long sent = 0;
            if (ssl != nullptr) {
                const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                sent = n > 0 ? n : -1;
            } else {
                const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
                sent = n >= 0 ? static_cast<long>(n) : -1;
            }
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }
    bool write(const std::string& text) { return write(text.data(), text.size()); }
};

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 501:
        return "Not Implemented";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses the head of a request; false when it is not one.
bool parseHead(const std::string& head, TestHttpServer::RecordedRequest& request)
{
    // The caller passes the head without its closing blank line, so the last header has no line
    // end. For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target 6
    // characters from position 4.
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = requestLine.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) {
        return false;
    }
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t start = lineEnd + 2;
    while (start < head.size()) {
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Names are stored in lower case, so lookups must use lower case as well. When a
            // header is repeated, the last value wins.
            request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return true;
}

// A proxy from the environment must not carry loopback test traffic.
void bypassProxiesForLoopback()
{
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* current = std::getenv(name);
        std::string value = current != nullptr ? current : "";
        if (value.find("127.0.0.1") == std::string::npos) {
            value += std::string(value.empty() ? "" : ",") + "127.0.0.1,localhost";
            setenv(name, value.c_str(), 1);
        }
    }
}

// Routes are keyed without the query: "/a?x=1" gives "/a". With no question mark, find returns
// npos and the whole target is kept.
std::string pathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}

std::string headerOf(const TestHttpServer::Response& response, const std::string& name)
{
    for (const auto& header : response.headers) {
        if (lower(header.first) == lower(name)) {
            return header.second;
        }
    }
    return std::string();
}

// The bytes [first, end) of an answer's whole body.
std::string bodyBytes(const TestHttpServer::Response& response, uint64_t first, uint64_t end)
{
    if (!response.generated) {
        return response.body.substr(first, end - first);
    }
    std::string bytes;
    for (uint64_t i = first; i < end; ++i) {
        bytes += TestHttpServer::generatedByte(i);
    }
    return bytes;
}

// Replaces the body and clears the range along with it; otherwise the writer would cut the new
// text by offsets meant for the old body.
void setBody(TestHttpServer::Response& response, int status, const std::string& body)
{
    response.status = status;
    response.generated = false;
    response.body = body;
    response.rangeStart = 0;
    response.rangeEnd = 0;
}

// Ranges are half-open in this code but inclusive in the header: first 0, end 100, size 500 gives
// "bytes 0-99/500".
std::string contentRange(uint64_t first, uint64_t end, uint64_t size)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
}

// The fault's answer to a request for [first, end) of a body of `size` bytes.
void applyRangeFault(TestHttpServer::Response& response, uint64_t first, uint64_t end, uint64_t size)
{
    using Fault = TestHttpServer::RangeFault;
    // None and Shifted leave the switch and share the 206 answer at the bottom. The other cases
    // build their complete answer and return.
    switch (response.rangeFault) {
    case Fault::None:
        break;
    case Fault::Whole:
        response.status = 200;
        response.rangeStart = 0;
        response.rangeEnd = 0;
        return;
    case Fault::Unsatisfiable:
        setBody(response, 416, "");
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    case Fault::NotImplemented:
        setBody(response, 501, "ranges are not served");
        return;
    case Fault::Multipart: {
        // The part must be copied out before setBody, which overwrites the body it comes from.
        const std::string part = bodyBytes(response, first, end);
        setBody(response, 206, "--PART\r\nContent-Type: application/zip\r\nContent-Range: " +
                                   contentRange(first, end, size) + "\r\n\r\n" + part + "\r\n--PART--\r\n");
        response.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=PART");
        return;
    }
    case Fault::Shifted:
        // Moves the range one byte on and announces it honestly: a request for [10, 20) of 100
        // bytes gets "bytes 11-20/100". At the end of the body it is clamped, so [90, 100) becomes
        // [91, 100).
        first = std::min(first + 1, size - 1);
        end = std::min(end + 1, size);
        break;
    case Fault::Short:
        // The header promises the full range while the body loses its last byte: for [10, 20) it
        // says "bytes 10-19" but 9 bytes follow. Content-Length is computed later from the
        // shortened range, so it says 9 and the two headers disagree.
        response.headers.emplace_back("Content-Range", contentRange(first, end, size));
        response.status = 206;
        response.rangeStart = first;
        response.rangeEnd = std::max(first, end - 1);
        return;
    }
    response.status = 206;
    response.rangeStart = first;
    response.rangeEnd = end;
    response.headers.emplace_back("Content-Range", contentRange(first, end, size));
}

// Turns an answer that serves ranges into what `request` asks of it.
void applyRange(const TestHttpServer::RecordedRequest& request, TestHttpServer::Response& response)
{
    // Only a 200 answer is turned into a partial one, so scripted errors and redirects go out as
    // they were set. Returning early from here on means the client gets the whole body.
    if (!response.ranges || response.status != 200) {
        return;
    }
    response.headers.emplace_back("Accept-Ranges", "bytes");
    const auto range = request.headers.find("range");
    if (range == request.headers.end() || range->second.compare(0, 6, "bytes=") != 0) {
        return;
    }
    const auto ifRange = request.headers.find("if-range");
    const std::string entityTag = headerOf(response, "ETag");
    // The entity tag takes precedence over the date. If the client's If-Range value is not exactly
    // this validator, its partial copy is stale and it gets the whole body with status 200.
    const std::string validator = entityTag.empty() ? headerOf(response, "Last-Modified") : entityTag;
    if (ifRange != request.headers.end() && ifRange->second != validator) {
        return;
    }
    const uint64_t size = response.generated ? response.generatedSize : response.body.size();
    char* rest = nullptr;
    // Parsing starts after the 6 characters of "bytes=". A suffix form such as "bytes=-5" wraps to
    // a huge unsigned number, so it fails the size check below and gets the whole body, as does
    // any start at or past the end.
    const uint64_t first = std::strtoull(range->second.c_str() + 6, &rest, 10);
    if (first >= size) {
        return;
    }
    uint64_t end = size;
    // "bytes=10-19" leaves rest at "-19", so last is 19 and end is 20. "bytes=10-" has no digit
    // there and runs to the end of the body. A last position beyond the body is clamped.
    if (rest != nullptr && *rest == '-' && std::isdigit(static_cast<unsigned char>(rest[1])) != 0) {
        const uint64_t last = std::strtoull(rest + 1, nullptr, 10);
        if (last < first) {
            return;
        }
        end = std::min(last + 1, size);
    }
    applyRangeFault(response, first, end, size);
}

}  // namespace

TestHttpServer::Response TestHttpServer::Response::text(int status, const std::string& body)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(const std::string& location, int status)
{
    Response response = text(status, "moved");
    response.headers.emplace_back("Location", location);
    return response;
}

TestHttpServer::Response TestHttpServer::Response::generatedBody(uint64_t size)
{
    Response response;
    response.generated = true;
    response.generatedSize = size;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::stall()
{
    Response response;
    response.stallBeforeHead = true;
    return response;
}

void TestHttpServer::SslContextDeleter::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

// Binding to port 0 makes the kernel pick a free port. The socket never listens and is closed
// again, so a connection to the port is refused unless something else takes it in the meantime.
// Returns 0 on failure.
int TestHttpServer::closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

std::string TestHttpServer::generatedBody(uint64_t size)
{
    std::string body(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        body[i] = generatedByte(i);
    }
    return body;
}

TestHttpServer::TestHttpServer(Scheme scheme)
    : mScheme(scheme)
    , mListenFd(-1)
    , mPort(0)
    , mStopping(false)
{
    // Writes through OpenSSL do not carry MSG_NOSIGNAL, so a client that hangs up could otherwise
    // end the whole process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    bypassProxiesForLoopback();
    // TLS is set up before the accept thread starts, which is why connection threads can use
    // mSslContext without the lock. When any setup step fails, the port stays 0 and no thread is
    // started.
    if (scheme == Scheme::Https && !setUpTls()) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // listen precedes the end of the constructor, so a client may connect at once: the kernel
    // queues it until the accept thread gets there. getsockname reveals the port the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    mListenFd = fd;
    mPort = ntohs(address.sin_port);
    mAcceptThread = std::thread(&TestHttpServer::acceptLoop, this);
}

TestHttpServer::~TestHttpServer()
{
    // The threads are joined before the descriptor is closed; otherwise the accept thread could
    // poll a number already reused for another file.
    stop();
    if (mListenFd >= 0) {
        ::close(mListenFd);
    }
}

bool TestHttpServer::setUpTls()
{
    const TestCertificate certificate;
    if (!certificate.ok()) {
        return false;
    }
    mCaFile = mDir.file("ca.pem");
    if (!certificate.writeCaFile(mCaFile)) {
        return false;
    }
    mSslContext.reset(SSL_CTX_new(TLS_server_method()));
    if (!mSslContext) {
        return false;
    }
    BIO* const certBio = BIO_new_mem_buf(certificate.certificatePem().data(),
                                         static_cast<int>(certificate.certificatePem().size()));
    X509* const cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* const keyBio = BIO_new_mem_buf(certificate.keyPem().data(), static_cast<int>(certificate.keyPem().size()));
    EVP_PKEY* const key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // The context takes its own references to certificate and key, so both local ones are released
    // below in every case. The free functions accept null.
    const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(mSslContext.get(), cert) == 1
        && SSL_CTX_use_PrivateKey(mSslContext.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return loaded;
}

std::string TestHttpServer::url(const std::string& path) const
{
    return std::string(mScheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort) + path;
}

void TestHttpServer::route(const std::string& path, const Response& response)
{
    route(path, std::vector<Response>{response});
}

void TestHttpServer::route(const std::string& path, const std::vector<Response>& sequence)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // Only the sequence is replaced; the request count goes on. After three requests, a newly set
    // sequence therefore starts at its fourth entry, or at its last one if it is shorter.
    mRoutes[path].sequence = sequence;
}

int TestHttpServer::requestCount(const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRoutes.find(path);
    return found == mRoutes.end() ? 0 : found->second.count;
}

bool TestHttpServer::waitForRequests(const std::string& path, int count, int milliseconds) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Requests that came before the call count too, so there is no race between starting a client
    // and waiting for it. The predicate also covers paths without a route, since those are
    // recorded as well.
    return mRequestCame.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        const auto found = mRoutes.find(path);
        return found != mRoutes.end() && found->second.count >= count;
    });
}

std::vector<TestHttpServer::RecordedRequest> TestHttpServer::requests(const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRoutes.find(path);
    return found == mRoutes.end() ? std::vector<RecordedRequest>() : found->second.all;
}

uint64_t TestHttpServer::bodyBytesSent(const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRoutes.find(path);
    return found == mRoutes.end() ? 0 : found->second.bodyBytesSent;
}

void TestHttpServer::countSent(const std::string& path, int64_t bytes)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // A negative count is a correction: converted to unsigned it wraps, and adding it subtracts
    // the same number of bytes.
    mRoutes[path].bodyBytesSent += static_cast<uint64_t>(bytes);
}

TestHttpServer::RecordedRequest TestHttpServer::lastRequest(const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRoutes.find(path);
    return found == mRoutes.end() ? RecordedRequest() : found->second.last;
}

void TestHttpServer::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // A second call, such as the destructor's after an explicit stop(), finds the flag set and
        // returns.
        if (mStopping) {
            return;
        }
        mStopping = true;
        // Unblocks reads and writes in the connection threads.
        for (const auto& connection : mConnections) {
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    // Releases threads sleeping in pause(). The joins below run without mMutex, because those
    // threads need it to wake up and finish.
    mWake.notify_all();
    if (mListenFd >= 0) {
        ::shutdown(mListenFd, SHUT_RDWR);
    }
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
    // No new connection appears once the accept thread is gone.
    for (const auto& connection : mConnections) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
    }
    mConnections.clear();
}

// Sleeps for the given time, or until stop() when the value is negative. Returns false when the
// server is stopping, which tells the caller to give up its connection.
bool TestHttpServer::pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (milliseconds < 0) {
        mWake.wait(lock, [this] { return mStopping; });
    } else {
        mWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return mStopping; });
    }
    return !mStopping;
}

void TestHttpServer::reapFinished()
{
    // Called with mMutex held, from the accept thread only.
    auto finished = std::partition(mConnections.begin(), mConnections.end(),
                                   [](const std::unique_ptr<Connection>& c) { return !c->done; });
    // Joining with the lock held cannot deadlock: done is set after serve() has returned, and the
    // thread takes no lock after that. Partitioning moves only the owning pointers, so running
    // threads keep valid references to their Connection.
    for (auto it = finished; it != mConnections.end(); ++it) {
        (*it)->thread.join();
    }
    mConnections.erase(finished, mConnections.end());
}

int TestHttpServer::connectionCount() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mConnectionCount;
}

void TestHttpServer::acceptLoop()
{
    while (true) {
        pollfd waiting{mListenFd, POLLIN, 0};
        // A bounded wait, so a missed shutdown cannot keep this thread alive.
        const int ready = ::poll(&waiting, 1, 100);
        std::unique_lock<std::mutex> lock(mMutex);
        if (mStopping) {
            return;
        }
        reapFinished();
        if (ready <= 0) {
            continue;
        }
        // The lock is dropped around accept4 so that connection threads and test queries are not
        // held up by it.
        lock.unlock();
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        lock.lock();
        // stop() may have run while the lock was free. A connection added now would miss its
        // shutdown pass, and stop() would then wait for a thread that nobody unblocks.
        if (mStopping) {
            ::close(fd);
            return;
        }
        ++mConnectionCount;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The reference stays valid after the move because the object lives on the heap. The
        // thread is assigned under the lock, so stop() never sees a listed connection without its
        // thread.
        Connection& served = *connection;
        mConnections.push_back(std::move(connection));
        served.thread = std::thread([this, &served] {
            serve(served);
            served.done = true;
        });
    }
}

bool TestHttpServer::nextResponse(const RecordedRequest& request, Response& response)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::string path = pathOf(request.target);
    // Creates the entry for an unknown path, so that requests answered with 404 are counted and
    // recorded too. A route with an empty sequence is treated the same way.
    Route& route = mRoutes[path];
    const bool known = !route.sequence.empty();
    if (known) {
        // The last answer repeats once the sequence is used up: with two entries, requests one to
        // four get entries 0, 1, 1 and 1.
        const size_t index = std::min(static_cast<size_t>(route.count), route.sequence.size() - 1);
        response = route.sequence[index];
    } else {
        response = Response::text(404, "not found");
    }
    ++route.count;
    route.last = request;
    route.all.push_back(request);
    mRequestCame.notify_all();
    return !mStopping;
}

void TestHttpServer::serve(Connection& connection)
{
    // A client that sends nothing for 10 seconds makes the read fail, which ends the connection.
    // The limit is set before the handshake and so covers that as well.
    timeval timeout{10, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (mSslContext && mHandshakeDelayMs > 0 && !pause(mHandshakeDelayMs)) {
        return;
    }
    if (mSslContext) {
        connection.ssl = SSL_new(mSslContext.get());
        if (connection.ssl == nullptr || SSL_set_fd(connection.ssl, connection.fd) != 1
            || SSL_accept(connection.ssl) != 1) {
            return;
        }
    }
    // Lives across requests because one read may bring in the start of the next request.
    std::string received;
    bool written = false;
    while (serveOne(connection, received, written)) {
    }
    // Only an answer that went out whole ends with a clean TLS close.
    if (written && connection.ssl != nullptr) {
        SSL_shutdown(connection.ssl);
    }
}

bool TestHttpServer::serveOne(Connection& connection, std::string& received, bool& written)
{
    written = false;
    char buffer[16384];
    size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        const long got = connection.read(buffer, sizeof buffer);
        // The head may grow to about 1 MiB; the size is checked before each append, so a client
        // that never sends the blank line is dropped.
        if (got <= 0 || received.size() > 1024 * 1024) {
            return false;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    RecordedRequest request;
    if (!parseHead(received.substr(0, headEnd), request)) {
        return false;
    }
    request.body = received.substr(headEnd + 4);
    const auto length = request.headers.find("content-length");
    // Without Content-Length the body counts as empty, and whatever follows the head is taken as
    // the next request.
    const size_t expected = length == request.headers.end() ? 0 : std::strtoul(length->second.c_str(), nullptr, 10);
    while (request.body.size() < expected) {
        const long got = connection.read(buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        request.body.append(buffer, static_cast<size_t>(got));
    }
    // What follows the body is the start of the next request on the connection.
    received = request.body.substr(expected);
    request.body.resize(expected);
    Response response;
    if (!nextResponse(request, response)) {
        return false;
    }
    if (response.stallBeforeHead) {
        pause(-1);
        return false;
    }
    applyRange(request, response);
    const auto connectionHeader = request.headers.find("connection");
    // A close-delimited body ends where the connection ends, so it can never be kept open.
    // Otherwise the client's "Connection: close" is honoured, in any letter case.
    const bool keepOpen = mKeepAlive && response.framing != Framing::CloseDelimited &&
                          (connectionHeader == request.headers.end() || lower(connectionHeader->second) != "close");
    written = writeResponse(connection, pathOf(request.target), response, keepOpen);
    return written && keepOpen;
}

bool TestHttpServer::writeResponse(Connection& connection, const std::string& path, const Response& response,
                                   bool keepOpen)
{
    const uint64_t whole = response.generated ? response.generatedSize : response.body.size();
    // A rangeEnd of 0 stands for no range. A range [10, 20) gives 10; without one it is the whole
    // length. The figure ignores dropAfter and stallAfter, so a client can tell that a cut body is
    // incomplete.
    const uint64_t size = (response.rangeEnd != 0 ? response.rangeEnd : whole) - response.rangeStart;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& header : response.headers) {
        head += header.first + ": " + header.second + "\r\n";
    }
    if (response.framing == Framing::ContentLength) {
        head += "Content-Length: " + std::to_string(size) + "\r\n";
    } else if (response.framing == Framing::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    head += keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    return connection.write(head) && writeBody(connection, path, response);
}

bool TestHttpServer::writeBody(Connection& connection, const std::string& path, const Response& response)
{
    const uint64_t whole = response.generated ? response.generatedSize : response.body.size();
    const uint64_t size = response.rangeEnd != 0 ? response.rangeEnd : whole;
    // A chunk size of 0 would make every piece empty, and the loop would never advance.
    const size_t chunkSize = std::max<size_t>(response.chunkSize, 1);
    // Any window of chunkSize bytes of the cycle starts within its first 251 bytes.
    std::vector<char> pattern;
    if (response.generated) {
        // With chunks of 1000 bytes, position 600 starts at 600 % 251 = 98 and reads up to index
        // 1097, inside the 1251 bytes prepared.
        pattern.resize(chunkSize + 251);
        for (size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = generatedByte(i);
        }
    }
    const bool chunked = response.framing == Framing::Chunked;
    // offset counts this answer's bytes; the first is byte rangeStart of the whole.
    uint64_t offset = 0;
    while (offset + response.rangeStart < size) {
        // The limit counts bytes of this answer, not positions in the whole body. Returning false
        // closes the connection without the final chunk or a TLS close. A limit equal to the
        // length is never reached, as the loop ends first.
        if (response.dropAfter >= 0 && offset >= static_cast<uint64_t>(response.dropAfter)) {
            return false;
        }
        if (response.stallAfter >= 0 && offset >= static_cast<uint64_t>(response.stallAfter)) {
            pause(-1);
            return false;
        }
        if (response.delayMs > 0 && !pause(response.delayMs)) {
            return false;
        }
        uint64_t piece = std::min<uint64_t>(chunkSize, size - response.rangeStart - offset);
        // Shortens the piece so that a cut falls on the exact byte: with chunks of 4096 and
        // dropAfter 5000, the pieces are 4096 and 904 bytes.
        for (const int64_t limit : {response.dropAfter, response.stallAfter}) {
            if (limit >= 0 && static_cast<uint64_t>(limit) > offset) {
                piece = std::min<uint64_t>(piece, static_cast<uint64_t>(limit) - offset);
            }
        }
        const uint64_t whole = response.rangeStart + offset;
        const char* data = response.generated ? pattern.data() + whole % 251 : response.body.data() + whole;
        if (chunked) {
            char sizeLine[32];
            // Chunk sizes are written in hexadecimal, so 4096 bytes are announced as "1000".
            std::snprintf(sizeLine, sizeof sizeLine, "%llx\r\n", static_cast<unsigned long long>(piece));
            if (!connection.write(sizeLine)) {
                return false;
            }
        }
        // Counted before the write: a client that has all the bytes may end, and
        // the test read the count, before this thread runs again.
        countSent(path, static_cast<int64_t>(piece));
        if (!connection.write(data, piece)) {
            countSent(path, -static_cast<int64_t>(piece));
            return false;
        }
        if (chunked && !connection.write("\r\n")) {
            return false;
        }
        offset += piece;
    }
    // The zero-length chunk marks the end of a chunked body; for an empty body it is all that is
    // sent.
    return !chunked || connection.write("0\r\n\r\n");
}
