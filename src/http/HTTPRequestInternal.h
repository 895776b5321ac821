#pragma once

// Base of the platform transports behind HTTPRequest. The request reaches its
// transport through HTTPRequest::castRequestAs, so the only virtual operation
// here is the destructor.
class HTTPRequestInternal {
public:
    HTTPRequestInternal() = default;
    virtual ~HTTPRequestInternal();
    HTTPRequestInternal(const HTTPRequestInternal&) = delete;
    HTTPRequestInternal& operator=(const HTTPRequestInternal&) = delete;
};
