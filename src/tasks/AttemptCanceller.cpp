/*
 * Guards a raw request pointer and a closed flag with one mutex, shared between the code that
 * attaches requests and the close action, which may run on another thread.
 */
#include "tasks/AttemptCanceller.h"

#include "http/HTTPRequest.h"

AttemptCanceller::AttemptCanceller()
    : mState(std::make_shared<State>())
{
}

std::function<void()> AttemptCanceller::closeAction() const
{
    std::shared_ptr<State> state = mState;
    return [state] {
        // abort() only flags the transfer and wakes it, so holding the lock is short.
        const std::lock_guard<std::mutex> lock(state->mMutex);
        // Nothing clears the flag. A caller that attaches and then asks wasClosed misses no close:
        // an earlier one shows here, a later one aborts.
        state->mClosed = true;
        if (state->mRequest != nullptr) {
            state->mRequest->abort();
        }
    };
}

void AttemptCanceller::attach(HTTPRequest& request)
{
    const std::lock_guard<std::mutex> lock(mState->mMutex);
    mState->mRequest = &request;
}

void AttemptCanceller::detach()
{
    const std::lock_guard<std::mutex> lock(mState->mMutex);
    mState->mRequest = nullptr;
}

bool AttemptCanceller::wasClosed() const
{
    const std::lock_guard<std::mutex> lock(mState->mMutex);
    return mState->mClosed;
}
