#pragma once

// Connects the window's close action to the request of the attempt under way.
// The close action holds its own share of the state, so it stays safe to call
// after the task has gone; while no request is attached a close reaches nothing.

#include <functional>
#include <memory>
#include <mutex>

class HTTPRequest;

class AttemptCanceller {
public:
    AttemptCanceller();

    // For Window::setOnClose: aborts the attached request, if any.
    std::function<void()> closeAction() const;
    // From now until detach, a close aborts `request`.
    void attach(HTTPRequest& request);
    // Returns once no close can reach the request any more.
    void detach();
    // Whether a close came while the current (or last) request was attached.
    bool wasClosed() const;

private:
    struct State {
        std::mutex mMutex;
        HTTPRequest* mRequest = nullptr;
        bool mClosed = false;
    };
    std::shared_ptr<State> mState;
};
