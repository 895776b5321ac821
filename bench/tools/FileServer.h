#pragma once

// A static file server over HTTPS on 127.0.0.1 for the comparison scripts: it
// serves the files below a directory (GET and HEAD, keep-alive), with single
// byte ranges ("bytes=A-B", "bytes=A-", "bytes=-N", If-Range against its
// ETag) unless told to ignore them, and writes one line per answered request
// to a log, once its body is out:
//   METHOD <tab> PATH <tab> STATUS <tab> RANGE (or "-") <tab> BODY BYTES SENT
// so that a script can count what a client received, request by request.
// The system picks the port; the server listens as soon as it is built.
// stop() (also run by the destructor) shuts every connection and joins every
// thread. Writing to a closed connection must not end the process: the caller
// ignores SIGPIPE. Nothing here throws: ok() tells whether it serves, and each
// request's outcome is its status in the log.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

class FileServer {
public:
    struct Options {
        std::string root;
        std::string certificateFile;
        std::string keyFile;
        // Empty: no log.
        std::string logFile;
        // False: a Range header is ignored and every answer is the whole file.
        bool ranges = true;
    };

    explicit FileServer(const Options& options);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    bool ok() const { return mListenFd >= 0; }
    // "https://127.0.0.1:<port>"
    std::string url() const;
    void stop();

private:
    struct Request;
    struct Answer;
    struct SslContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };

    bool setUpTls();
    bool listenOnLoopback();
    void acceptLoop();
    void serve(int fd);
    void serveRequests(ssl_st* ssl);
    // False when the connection is to be closed after this answer.
    bool answer(ssl_st* ssl, const Request& request);
    Answer plan(const Request& request, int fd, uint64_t size, const std::string& entityTag) const;
    uint64_t sendBody(ssl_st* ssl, int fd, uint64_t first, uint64_t length) const;
    void log(const Request& request, int status, uint64_t sent);

    const Options mOptions;
    int mListenFd = -1;
    int mPort = 0;
    std::unique_ptr<ssl_ctx_st, SslContextDeleter> mSslContext;
    std::unique_ptr<std::FILE, FileCloser> mLog;

    std::mutex mMutex;
    bool mStopping = false;
    std::set<int> mOpenFds;
    std::vector<std::thread> mThreads;
    std::thread mAcceptThread;
};
