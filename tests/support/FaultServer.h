#pragma once

// A plain-HTTP server on 127.0.0.1 that serves one body at any path and
// misbehaves on request, for the download fault tests. It handles one
// connection at a time on its own thread; every wait in it is bounded, and
// the destructor ends a stall at once.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class FaultServer {
public:
    enum class Fault {
        None,           // 200 with the body
        CloseAtOnce,    // reads the request, closes without a byte of answer
        DropAfter,      // head with the full length, `bytes` bytes of the body, close
        Stall,          // head with the full length, `bytes` bytes of the body, then silence
        Status500,      // 500 with a short text
        CaptivePortal,  // 200 with an HTML login page instead of the body
        LengthTooLong,  // the whole body under a length one byte larger, close
        LengthTooShort, // a length one byte smaller, then the whole body
    };

    explicit FaultServer(std::string body);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // False when no port could be bound; every test checks this first.
    bool isRunning() const { return mListenFd >= 0; }
    void setFault(Fault fault, size_t bytes = 0);
    std::string url(const std::string& path) const;
    int requestCount() const { return mRequests.load(); }

    static const std::string& captivePortalPage();

private:
    void serve();
    void answer(int client);
    // Waits until `fd` is readable or the server stops; false on stop or after `milliseconds`.
    bool waitReadable(int fd, int milliseconds) const;

    const std::string mBody;
    int mListenFd = -1;
    int mStopPipe[2] = {-1, -1};
    int mPort = 0;
    std::mutex mMutex;
    Fault mFault = Fault::None;
    size_t mBytes = 0;
    std::atomic<int> mRequests{0};
    std::thread mThread;
};
