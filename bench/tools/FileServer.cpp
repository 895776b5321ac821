/*
 * Serves files below a directory over TLS on loopback, with one thread accepting connections and
 * one more for each connection. After the handshake a connection thread reads request heads in a
 * loop; for a GET or HEAD it opens the file, plans the status, headers and byte window, sends them
 * and logs the result. mMutex guards the stop flag, the open sockets, the thread list and the log
 * writes. Stopping shuts the sockets down to wake blocked threads, then joins the acceptor before
 * the connection threads.
 */
#include "FileServer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

struct FileServer::Request {
    std::string method;
    std::string path;
    bool http10 = false;
    // Names in lower case.
    std::map<std::string, std::string> headers;

    std::string header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct FileServer::Answer {
    int status = 200;
    uint64_t first = 0;
    uint64_t length = 0;
    std::string head;
};

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kChunk = 256 * 1024;

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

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

bool writeAll(SSL* ssl, const char* data, size_t size)
{
    // SSL_write may take fewer bytes than offered and counts in int, hence the loop and the cap of
    // 1 GiB a call.
    while (size > 0) {
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to the blank line ending a request head; what came after it stays in `pending`.
bool readHead(SSL* ssl, std::string& pending, std::string& head)
{
    char buffer[16 * 1024];
    size_t end = pending.find("\r\n\r\n");
    while (end == std::string::npos) {
        // Checked before each read, so `pending` can pass the limit by at most one buffer: 65536 +
        // 16384 = 81920 bytes.
        if (pending.size() > kMaxHead) {
            return false;
        }
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<size_t>(got));
        end = pending.find("\r\n\r\n");
    }
    head = pending.substr(0, end);
    pending.erase(0, end + 4);
    return true;
}

bool parseUnsigned(const std::string& text, uint64_t& value)
{
    // Nineteen digits are at most 9999999999999999999, below 2^64, so strtoull cannot overflow.
    // The digit test also refuses the signs and leading spaces that strtoull would accept.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        })) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// One range of "bytes=A-B", "bytes=A-" or "bytes=-N" within `size`; false for
// anything else (several ranges included), which is answered whole.
// `satisfiable` is false for a range that starts past the end.
bool parseRange(const std::string& value, uint64_t size, uint64_t& first, uint64_t& last, bool& satisfiable)
{
    if (value.compare(0, 6, "bytes=") != 0 || value.find(',') != std::string::npos) {
        return false;
    }
    const std::string spec = trim(value.substr(6));
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) {
        return false;
    }
    const std::string from = spec.substr(0, dash);
    const std::string to = spec.substr(dash + 1);
    uint64_t a = 0;
    uint64_t b = 0;
    // The suffix form asks for the last b bytes: with size 1000, "-200" gives 800 to 999 and
    // "-5000" gives 0 to 999.
    if (from.empty()) {
        if (!parseUnsigned(to, b) || b == 0) {
            return false;
        }
        satisfiable = size > 0;
        first = b >= size ? 0 : size - b;
        last = size == 0 ? 0 : size - 1;
        return true;
    }
    // With size 1000, "900-5000" is cut to 900 to 999, "1000-" is unsatisfiable, and "5-2" returns
    // false. For an empty file size - 1 wraps round, but `satisfiable` is then false and plan()
    // does not read `last`.
    if (!parseUnsigned(from, a) || (!to.empty() && (!parseUnsigned(to, b) || b < a))) {
        return false;
    }
    satisfiable = a < size;
    first = a;
    last = to.empty() || b >= size ? size - 1 : b;
    return true;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

// A request path that stays below the root: no "." or ".." part.
bool safePath(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == ".." || part == ".") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

void FileServer::SslContextDeleter::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

void FileServer::FileCloser::operator()(std::FILE* file) const
{
    std::fclose(file);
}

// Each early return leaves mListenFd at -1, which ok() reports as failure. The accept thread
// starts last, once the TLS context and the socket it relies on are in place.
FileServer::FileServer(const Options& options) : mOptions(options)
{
    if (!mOptions.logFile.empty()) {
        mLog.reset(std::fopen(mOptions.logFile.c_str(), "a"));
        if (!mLog) {
            return;
        }
    }
    if (!setUpTls() || !listenOnLoopback()) {
        return;
    }
    mAcceptThread = std::thread(&FileServer::acceptLoop, this);
}

FileServer::~FileServer()
{
    stop();
    if (mListenFd >= 0) {
        ::close(mListenFd);
    }
}

bool FileServer::setUpTls()
{
    mSslContext.reset(SSL_CTX_new(TLS_server_method()));
    // The certificate is loaded first because OpenSSL checks the key against it and refuses one
    // that does not match.
    return mSslContext
        && SSL_CTX_use_certificate_chain_file(mSslContext.get(), mOptions.certificateFile.c_str()) == 1
        && SSL_CTX_use_PrivateKey_file(mSslContext.get(), mOptions.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
}

bool FileServer::listenOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    mListenFd = fd;
    mPort = ntohs(address.sin_port);
    return true;
}

std::string FileServer::url() const
{
    return "https://127.0.0.1:" + std::to_string(mPort);
}

void FileServer::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStopping) {
            return;
        }
        mStopping = true;
        if (mListenFd >= 0) {
            ::shutdown(mListenFd, SHUT_RDWR);
        }
        // Shutdown wakes a thread blocked on the socket but leaves the descriptor open, since
        // serve() owns it and closes it.
        for (const int fd : mOpenFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Once the acceptor has ended, mThreads can no longer grow, so the swap below takes every
    // connection thread. They are joined without the lock because serve() needs it to finish.
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        threads.swap(mThreads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void FileServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> lock(mMutex);
        // The flag is read under the lock after accept4 returns, so a connection arriving during
        // stop() is either in mOpenFds before stop() walks the set or closed here.
        if (mStopping) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            continue;
        }
        // The head and the body go in separate writes: without this, Nagle holds
        // the body until the client's delayed ACK, some 40 ms a request, which
        // no real server costs and which would drown what the bench measures.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        mOpenFds.insert(fd);
        mThreads.emplace_back(&FileServer::serve, this, fd);
    }
}

void FileServer::serve(int fd)
{
    {
        // The inner block frees the SSL object before the descriptor is closed. SSL_set_fd does
        // not hand over ownership, so serve() must close it.
        const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(mSslContext.get()));
        if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
            serveRequests(ssl.get());
            SSL_shutdown(ssl.get());
        }
    }
    // Erasing and closing under one lock keeps stop() from shutting down a descriptor number that
    // the system has already given to something else.
    std::lock_guard<std::mutex> lock(mMutex);
    mOpenFds.erase(fd);
    ::close(fd);
}

// Returning ends the connection: after a failed read, a request line without two spaces, a request
// with a body, or an answer() that gives false. The second and third get neither a response nor a
// log line.
void FileServer::serveRequests(SSL* ssl)
{
    std::string pending;
    std::string head;
    while (readHead(ssl, pending, head)) {
        Request request;
        const size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const size_t space1 = line.find(' ');
        const size_t space2 = line.find(' ', space1 == std::string::npos ? space1 : space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos) {
            return;
        }
        request.method = line.substr(0, space1);
        // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4,
        // "/a?x=1", and the next line cuts them to "/a".
        request.path = line.substr(space1 + 1, space2 - space1 - 1);
        request.path = request.path.substr(0, request.path.find('?'));
        request.http10 = line.compare(space2 + 1, std::string::npos, "HTTP/1.0") == 0;
        size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (start < head.size()) {
            const size_t end = std::min(head.find("\r\n", start), head.size());
            const std::string field = head.substr(start, end - start);
            const size_t colon = field.find(':');
            if (colon != std::string::npos) {
                request.headers[lower(field.substr(0, colon))] = trim(field.substr(colon + 1));
            }
            start = end + 2;
        }
        // Requests for files carry no body; one that does is not ours to read.
        if (!request.header("content-length").empty() || !request.header("transfer-encoding").empty()) {
            return;
        }
        if (!answer(ssl, request)) {
            return;
        }
    }
}

// Builds the head without touching the connection. A negative fd means no regular file was opened:
// 400 if the path itself was refused, else 404.
FileServer::Answer FileServer::plan(const Request& request, int fd, uint64_t size, const std::string& entityTag) const
{
    Answer answer;
    answer.length = size;
    std::string fields;
    if (fd < 0) {
        answer.status = safePath(request.path) ? 404 : 400;
        answer.length = 0;
    } else if (mOptions.ranges) {
        fields += "Accept-Ranges: bytes\r\n";
        const std::string range = request.header("range");
        const std::string ifRange = request.header("if-range");
        uint64_t first = 0;
        uint64_t last = 0;
        bool satisfiable = false;
        // The range counts only if If-Range is absent or equals the current tag exactly; a date
        // there never matches. Otherwise the whole file goes out with 200, so a resuming client
        // does not join parts of two different versions.
        if (!range.empty() && (ifRange.empty() || ifRange == entityTag)
            && parseRange(range, size, first, last, satisfiable)) {
            if (satisfiable) {
                answer.status = 206;
                answer.first = first;
                answer.length = last - first + 1;
                fields += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                    + std::to_string(size) + "\r\n";
            } else {
                answer.status = 416;
                answer.length = 0;
                fields += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            }
        }
    }
    if (fd >= 0) {
        fields += "ETag: " + entityTag + "\r\n";
    }
    answer.head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n" + fields
        + "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(answer.length) + "\r\n\r\n";
    return answer;
}

bool FileServer::answer(SSL* ssl, const Request& request)
{
    const bool head = request.method == "HEAD";
    const bool keepAlive = !request.http10 && lower(request.header("connection")) != "close";
    if (!head && request.method != "GET") {
        const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        writeAll(ssl, refusal.data(), refusal.size());
        log(request, 405, 0);
        return false;
    }
    const std::string path = mOptions.root + request.path;
    const std::unique_ptr<std::FILE, FileCloser> file(safePath(request.path) ? std::fopen(path.c_str(), "rbe") : nullptr);
    const int fd = file ? ::fileno(file.get()) : -1;
    struct stat info {};
    // A directory can be opened for reading too, so anything but a regular file is planned as
    // missing.
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;
    // Size and modification time form the tag, so a rewritten file normally gets a new one and an
    // old If-Range stops matching. Without a file these are zeros, and plan() leaves the tag out.
    const std::string entityTag = "\"" + std::to_string(size) + "-" + std::to_string(info.st_mtim.tv_sec) + "."
        + std::to_string(info.st_mtim.tv_nsec) + "\"";
    const Answer planned = plan(request, regular ? fd : -1, size, entityTag);
    if (!writeAll(ssl, planned.head.data(), planned.head.size())) {
        log(request, planned.status, 0);
        return false;
    }
    // Without a regular file the planned length is 0, so sendBody() returns before it uses the
    // descriptor.
    const uint64_t sent = head ? 0 : sendBody(ssl, fd, planned.first, planned.length);
    log(request, planned.status, sent);
    // After a short body the client still waits for the rest of the announced Content-Length;
    // closing the connection tells it that no more will come.
    return keepAlive && (head || sent == planned.length);
}

uint64_t FileServer::sendBody(SSL* ssl, int fd, uint64_t first, uint64_t length) const
{
    std::vector<char> buffer(kChunk);
    uint64_t sent = 0;
    while (sent < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - sent));
        // Reads at an explicit offset, so no seek is needed. A result of 0 means the file shrank
        // after fstat; the body then ends short and answer() closes the connection.
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(first + sent));
        if (got <= 0 || !writeAll(ssl, buffer.data(), static_cast<size_t>(got))) {
            break;
        }
        sent += static_cast<uint64_t>(got);
    }
    return sent;
}

void FileServer::log(const Request& request, int status, uint64_t sent)
{
    if (!mLog) {
        return;
    }
    const std::string range = request.header("range");
    // mLog is set only in the constructor, so the test above needs no lock. Flushing each line
    // lets a script read it while the server still runs.
    std::lock_guard<std::mutex> lock(mMutex);
    std::fprintf(mLog.get(), "%s\t%s\t%d\t%s\t%llu\n", request.method.c_str(), request.path.c_str(), status,
                 range.empty() ? "-" : range.c_str(), static_cast<unsigned long long>(sent));
    std::fflush(mLog.get());
}
