#pragma once

// The progress window the task runner hands to every task. The updater's
// concrete windows are GtkProgressWindow in a graphical session and
// ConsoleWindow otherwise; tests use a recording one.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class Platform;

class Window {
public:
    explicit Window(Platform* platform);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual void setProgress(int percent) = 0;
    virtual void setText(std::string text) = 0;
    virtual void setSubText(std::string text) = 0;
    virtual void show() = 0;
    // The base window only keeps the title; a console has no place for it.
    virtual void setTitle(std::string title);
    // The base window has no busy indicator.
    virtual void setIndeterminate(bool indeterminate);

    // A step without a measure of its own: a full bar, `text`, no sub-text, and
    // the busy indicator.
    void showBusy(const std::string& text);

    // The last word of a run that the user cancelled, on a line of its own.
    virtual void showOutcome(const std::string& line);
    // A message is about to be shown where the window draws (a terminal):
    // ends the window's unfinished line. The base window draws nothing.
    virtual void endLine();
    // An installation of this run changed what is installed; a cancel after it
    // no longer leaves everything as it was.
    void noteChange() { mChanged = true; }
    bool changed() const { return mChanged; }

    // Replaces what a close does; an empty callback makes a close reach nothing.
    void setOnClose(std::function<void()> callback);
    // As setOnClose, but only the window's own Cancel reaches the action: a
    // signal ends the run as when no action is set.
    void setOnCancel(std::function<void()> callback);
    // Whether a signal (not the user's Cancel in the window) closed it: the
    // user asked the whole run to stop, the game's start included.
    bool closedBySignal() const { return mClosedBySignal; }

protected:
    // For concrete windows, from any thread: runs the close action set last.
    // The action runs outside the lock, so it may call setOnClose itself.
    // `bySignal` tells a signal from the window's own Cancel.
    void notifyClose(bool bySignal);
    // Whether a close of that kind reaches an action now.
    bool hasOnClose(bool bySignal);

    std::function<void()> mOnClose;
    std::string mTitle;
    Platform* mPlatform;

private:
    std::mutex mOnCloseMutex;
    bool mOnCloseTakesSignals = true;
    std::atomic<bool> mChanged{false};
    std::atomic<bool> mClosedBySignal{false};
};
