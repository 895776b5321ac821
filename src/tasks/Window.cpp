/*
 * Keeps one close action and the flag that lets signals reach it, both changed under the same lock
 * so that a close sees a matching pair. showBusy builds on the pure virtual setters, so the
 * concrete window does the drawing.
 */
#include "tasks/Window.h"

#include <utility>

Window::Window(Platform* platform)
    : mPlatform(platform)
{
}

Window::~Window() = default;

void Window::setIndeterminate(bool)
{
}

void Window::setTitle(std::string title)
{
    mTitle = std::move(title);
}

void Window::setOnClose(std::function<void()> callback)
{
    const std::lock_guard<std::mutex> lock(mOnCloseMutex);
    mOnClose = std::move(callback);
    mOnCloseTakesSignals = true;
}

void Window::setOnCancel(std::function<void()> callback)
{
    const std::lock_guard<std::mutex> lock(mOnCloseMutex);
    mOnClose = std::move(callback);
    mOnCloseTakesSignals = false;
}

void Window::notifyClose(bool bySignal)
{
    // Set before the action runs, and even when a signal reaches no action, since TaskRunner reads
    // it to decide whether the stop task still runs.
    if (bySignal) {
        mClosedBySignal = true;
    }
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> lock(mOnCloseMutex);
        if (!bySignal || mOnCloseTakesSignals) {
            action = mOnClose;
        }
    }
    if (action) {
        action();
    }
}

bool Window::hasOnClose(bool bySignal)
{
    const std::lock_guard<std::mutex> lock(mOnCloseMutex);
    return static_cast<bool>(mOnClose) && (!bySignal || mOnCloseTakesSignals);
}

void Window::showBusy(const std::string& text)
{
    setProgress(100);
    setText(text);
    setSubText("");
    setIndeterminate(true);
}

void Window::endLine()
{
}

void Window::showOutcome(const std::string& line)
{
    setText(line);
}
