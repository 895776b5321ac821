/*
 * A mutex-guarded flag, never reset once set, holds run() until stop() is called.
 */
#include "main/RunLoop.h"

void RunLoop::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mStopped; });
}

void RunLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopped = true;
    }
    mCondition.notify_all();
}
