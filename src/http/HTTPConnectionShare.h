#pragma once

// Connections that successive requests to one server may take over: a request
// given this share (HTTPRequest::setConnectionShare) leaves its connection
// open here when the server keeps it alive, and the next one to the same
// server uses it instead of connecting and shaking hands again. Requests that
// use one share must run one after another, on one thread at a time, and
// every one of them must be gone before the share is. Without libcurl, or
// when libcurl cannot share connections, valid() is false and a request given
// the share connects on its own as it always does.

#include <memory>

class HTTPConnectionShare {
public:
    HTTPConnectionShare();
    ~HTTPConnectionShare();
    HTTPConnectionShare(const HTTPConnectionShare&) = delete;
    HTTPConnectionShare& operator=(const HTTPConnectionShare&) = delete;

    bool valid() const { return mShare != nullptr; }
    // The transport's handle (a CURLSH*); null when not valid.
    void* handle() const { return mShare.get(); }

private:
    struct ShareDeleter {
        void operator()(void* share) const;
    };

    std::unique_ptr<void, ShareDeleter> mShare;
};
