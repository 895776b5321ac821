/*
 * One shared atomic flag, raised by the close action and read through isRaised; nothing lowers it.
 */
#include "tasks/CloseFlag.h"

CloseFlag::CloseFlag()
    : mRaised(std::make_shared<std::atomic<bool>>(false))
{
}

std::function<void()> CloseFlag::closeAction() const
{
    std::shared_ptr<std::atomic<bool>> raised = mRaised;
    return [raised] { raised->store(true); };
}

bool CloseFlag::isRaised() const
{
    return mRaised->load();
}
