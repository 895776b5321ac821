#pragma once

// Connects the window's close action to the request of the attempt under way.
// The close action holds its own share of the state, so it stays safe to call
// after the task has gone. A close counts for the whole download: one that comes
// while no request is attached (before the first, between two) is kept, so that
// no request is sent after it.

#include <functional>
#include <memory>
#include <mutex>

class HTTPRequest;

class AttemptCanceller {
public:
    AttemptCanceller();

    // For Window::setOnClose: records the close and aborts the attached request, if any.
    std::function<void()> closeAction() const;
    // From now until detach, a close aborts `request`.
    void attach(HTTPRequest& request);
    // Returns once no close can reach the request any more.
    void detach();
    // Whether the window was closed since this canceller was made.
    bool wasClosed() const;

private:
    struct State {
        std::mutex mMutex;
        HTTPRequest* mRequest = nullptr;
        bool mClosed = false;
    };
    std::shared_ptr<State> mState;
};
