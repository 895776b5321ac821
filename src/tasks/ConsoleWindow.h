#pragma once

// The updater's window on a console. On a terminal it keeps one line redrawn in
// place (text, bar, percent, detail; a spinner when busy); on anything else it
// writes a plain line whenever the main text changes. SIGINT, SIGTERM and SIGHUP
// close it: a watcher thread takes them from a signalfd and runs the close
// action. While no close action is set (nothing can be cancelled), such a
// signal has its default effect and ends the process, so the updater never
// ignores a terminal hang-up or a shutdown. Output errors are ignored; nothing
// here throws.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "os/CloseSignals.h"
#include "tasks/Window.h"

class ConsoleWindow : public Window {
public:
    // Draws on `outputFd`, which stays the caller's. Blocks the three signals in
    // the calling thread, so make the window before any other thread starts:
    // threads started later inherit the mask and leave the signals to the watcher.
    ConsoleWindow(Platform* platform, int outputFd);
    // Wakes and stops the watcher at once, ends the drawn line, restores the mask.
    ~ConsoleWindow() override;

    void setProgress(int percent) override;
    void setText(std::string text) override;
    void setSubText(std::string text) override;
    void show() override;
    void setIndeterminate(bool indeterminate) override;
    // Ends the drawn line first.
    void showOutcome(const std::string& line) override;
    void endLine() override;

private:
    void watchSignals();
    void wakeWatcher() const;
    // Ends the drawn line and lets `signal` take its default effect.
    void terminateBy(int signal);
    // Both expect mMutex held.
    void redraw();
    std::string renderLine() const;
    void writeAll(const std::string& bytes) const;
    // With mMutex held.
    void endLineLocked();

    const int mOutputFd;
    const bool mTerminal;

    std::mutex mMutex;
    std::string mText;
    std::string mSubText;
    int mProgress = 0;
    bool mIndeterminate = false;
    unsigned int mSpinnerFrame = 0;
    bool mLineDrawn = false;

    // The three signals, and a wake-up the destructor and a change to the
    // spinner use, so the watcher sleeps until one of them has something, or
    // the spinner's next turn is due.
    CloseSignals mSignals;
    std::atomic<bool> mStopping{false};
    std::thread mWatcher;
};
