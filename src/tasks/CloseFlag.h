#pragma once

// Records that the window was closed while an installation ran. The window's
// close action holds its own share, so a close that comes after the task has
// returned and reset the action still lands on a live object, and reaches
// nothing the task uses any more.

#include <atomic>
#include <functional>
#include <memory>

class CloseFlag {
public:
    CloseFlag();
    // A close action for Window::setOnClose that raises the flag.
    std::function<void()> closeAction() const;
    bool isRaised() const;

private:
    std::shared_ptr<std::atomic<bool>> mRaised;
};
