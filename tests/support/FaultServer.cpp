/*
 * Listens on a loopback port and answers each complete request according to the fault set at that
 * moment. The constructor binds and then starts a thread in serve(), which accepts a client, hands
 * it to answer() and closes it before accepting the next. The waits for a connection or for client
 * data go through waitReadable(), which also watches the stop pipe, so one byte from the
 * destructor ends them. The fault and its byte count are shared with the test's thread under
 * mMutex.
 */
#include "support/FaultServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Bounds each wait for more of a request, not the request as a whole.
constexpr int kRequestWaitMs = 10000;
// A stall outlasts any idle time-out a test sets; the destructor cuts it short.
constexpr int kStallMs = 120000;

// Closes the accepted connection on every way out of the loop body in serve().
struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE, which by
        // default ends the whole test process. Here the send just fails.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // A send may take only part of the data, so the loop goes on from the first byte not yet
        // taken.
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendAll(int fd, const std::string& text)
{
    return sendAll(fd, text.data(), text.size());
}

// The length is given apart from the body, so that answer() can announce one that differs from
// what it sends.
std::string head(int code, const char* reason, size_t length, const char* type)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

FaultServer::FaultServer(std::string body)
    : mBody(std::move(body))
{
    if (::pipe(mStopPipe) != 0) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one. getsockname() below then overwrites
    // `address` with the port chosen, which url() needs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    mPort = ntohs(address.sin_port);
    // Set only once every step has succeeded, because isRunning() judges by it, and before the
    // thread starts, because serve() reads it without a lock.
    mListenFd = fd;
    mThread = std::thread([this] { serve(); });
}

FaultServer::~FaultServer()
{
    // The byte is never read, so the pipe stays readable and every later waitReadable() sees the
    // stop too.
    if (mStopPipe[1] >= 0) {
        const char stop = 'x';
        ssize_t ignored = ::write(mStopPipe[1], &stop, 1);
        (void)ignored;
    }
    // The join must come before the closing below: until then the thread may still poll these
    // descriptors.
    if (mThread.joinable()) {
        mThread.join();
    }
    for (int fd : {mListenFd, mStopPipe[0], mStopPipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Takes effect for requests whose head is complete after this call. An answer already under way
// keeps the values it copied.
void FaultServer::setFault(Fault fault, size_t bytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mFault = fault;
    mBytes = bytes;
}

std::string FaultServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

const std::string& FaultServer::captivePortalPage()
{
    static const std::string page =
        "<html><head><title>Hotel WiFi</title></head><body><form action=\"/login\">"
        "Please sign in to continue.</form></body></html>\n";
    return page;
}

bool FaultServer::waitReadable(int fd, int milliseconds) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // A stop wins even when `fd` is readable as well. A time-out (0) and a poll error (negative)
    // also give false.
    return ready > 0 && fds[1].revents == 0;
}

void FaultServer::serve()
{
    while (waitReadable(mListenFd, -1)) {
        Fd client(::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC));
        // A failed accept, for example of a connection already dropped, is passed over and the
        // loop waits for the next one.
        if (client.fd >= 0) {
            answer(client.fd);
        }
    }
}

void FaultServer::answer(int client)
{
    std::string request;
    char buffer[4096];
    // The blank line that ends the head may arrive split over several reads, so the whole text
    // gathered so far is searched. A client that closes or stays silent before it gets no answer
    // and is not counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitReadable(client, kRequestWaitMs)) {
            return;
        }
        const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
        if (received <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(received));
    }
    // Counted before the fault is chosen, so requests that end in CloseAtOnce are included.
    ++mRequests;

    Fault fault;
    size_t bytes;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        fault = mFault;
        // Copied under the lock, so that sending, which may block, does not hold up setFault().
        // The count is cut to the body: 5000 asked of a 1200-byte body gives 1200.
        bytes = std::min(mBytes, mBody.size());
    }
    const char* binary = "application/octet-stream";
    switch (fault) {
    case Fault::None:
        if (sendAll(client, head(200, "OK", mBody.size(), binary))) {
            sendAll(client, mBody);
        }
        break;
    case Fault::CloseAtOnce:
        break;
    case Fault::DropAfter:
        if (sendAll(client, head(200, "OK", mBody.size(), binary))) {
            sendAll(client, mBody.data(), bytes);
        }
        break;
    case Fault::Stall:
        if (sendAll(client, head(200, "OK", mBody.size(), binary)) && sendAll(client, mBody.data(), bytes)) {
            // Silent until the client gives up (it closes: readable), or the server stops.
            waitReadable(client, kStallMs);
        }
        break;
    case Fault::Status500: {
        const std::string text = "Internal Server Error\n";
        if (sendAll(client, head(500, "Internal Server Error", text.size(), "text/plain"))) {
            sendAll(client, text);
        }
        break;
    }
    case Fault::CaptivePortal:
        if (sendAll(client, head(200, "OK", captivePortalPage().size(), "text/html"))) {
            sendAll(client, captivePortalPage());
        }
        break;
    case Fault::LengthTooLong:
        // The client is left waiting for one last byte and meets the end of the connection
        // instead.
        if (sendAll(client, head(200, "OK", mBody.size() + 1, binary))) {
            sendAll(client, mBody);
        }
        break;
    case Fault::LengthTooShort:
        // An empty body keeps length 0, as 0 - 1 would wrap to a huge size_t.
        if (sendAll(client, head(200, "OK", mBody.empty() ? 0 : mBody.size() - 1, binary))) {
            sendAll(client, mBody);
        }
        break;
    }
    // Close without waiting for the client: lingering unsent data is dropped,
    // which is what a broken connection looks like.
    ::shutdown(client, SHUT_RDWR);
}
