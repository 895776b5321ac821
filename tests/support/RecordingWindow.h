#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/Window.h"

// A window that records every call in order, as "show", "setText:Downloading
// runtime", "setProgress:47", "setIndeterminate:1" and so on. Calls may come from
// any thread (downloads report progress from the transport's thread).
class RecordingWindow : public Window {
public:
    explicit RecordingWindow(Platform* platform = nullptr);

    void setProgress(int percent) override;
    void setText(std::string text) override;
    void setSubText(std::string text) override;
    void show() override;
    void setTitle(std::string title) override;
    void setIndeterminate(bool indeterminate) override;

    // What a user closing the window does: runs the close action set last.
    void close();
    // What a signal does to the console window: the same close, as a signal.
    void closeBySignal();
    // Whether a close action (for a Cancel, at least) is set now.
    bool hasCloseAction();

    std::vector<std::string> calls();
    // Calls that begin with `prefix`, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix);
    // Waits until a call that begins with `prefix` has been recorded `count`
    // times; false after `timeoutMs`.
    bool waitFor(const std::string& prefix, size_t count, int timeoutMs);
    // Called after each record, outside the lock, with the call's text.
    void setOnCall(std::function<void(const std::string&)> onCall);

private:
    void record(const std::string& call);
    size_t countLocked(const std::string& prefix) const;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    std::function<void(const std::string&)> mOnCall;
};
