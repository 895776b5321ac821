#pragma once

// The updater's window in a graphical session: a GTK 3 window with the title,
// the task's text and sub-text, a progress bar that pulses while the step has
// no measure, and a Cancel button.
//
// GTK's widgets belong to the thread that runs its loop, the main thread, and
// the tasks block that thread's caller. So runWhile() runs the update on a
// worker thread while the main thread runs the loop, and the Window calls,
// from whichever thread, only note what is wanted, under a lock, and queue one
// refresh on the loop; the refresh applies it to the widgets. Progress calls
// between two refreshes cost one redraw. The task code stays as it is.
//
// Cancel, closing the window, Escape, SIGINT, SIGTERM and SIGHUP all close the
// window as a signal closes ConsoleWindow: the close action runs (on the
// loop's thread) and the window goes away; with no close action set (nothing
// to cancel) the process ends as the signal's default action ends it, SIGINT
// for the button, Escape and the window's close. Nothing here throws.
//
// Build it, run it and destroy it on the main thread, after openDisplay().

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tasks/Window.h"

typedef struct _GtkWidget GtkWidget;

class GtkProgressWindow : public Window {
public:
    // True when a graphical session is present (DISPLAY or WAYLAND_DISPLAY) and
    // GTK opened it; only then may a window be built. Once, on the main thread.
    static bool openDisplay();

    // Hidden until show(); takes SIGINT, SIGTERM and SIGHUP over until it goes.
    explicit GtkProgressWindow(Platform* platform);
    ~GtkProgressWindow() override;

    void setTitle(std::string title) override;
    void setProgress(int percent) override;
    void setText(std::string text) override;
    void setSubText(std::string text) override;
    // Once the window was closed, it stays away.
    void show() override;
    void setIndeterminate(bool indeterminate) override;

    // Runs `work` on a new thread and GTK's loop on this one; returns once
    // `work` has returned.
    void runWhile(const std::function<void()>& work);

    // A modal warning dialog with `title`, `message` as plain text and one
    // button; returns true once the user has dismissed it. From any thread;
    // from another than the loop's, the loop must be running (runWhile).
    bool showAlert(const std::string& title, const std::string& message, const std::string& buttonTitle);

private:
    // What the Window calls asked for, applied by the next refresh.
    struct Wanted {
        std::string title;
        std::string text;
        std::string subText;
        int progress = 0;
        bool indeterminate = false;
        bool visible = false;
    };
    // The one message box the worker may be waiting on.
    struct AlertRequest {
        std::string title;
        std::string message;
        std::string buttonTitle;
        bool toOpen = false;
        bool dismissed = false;
    };
    struct WidgetDestroyer {
        void operator()(GtkWidget* widget) const;
    };

    void buildWidgets();
    // Expects mMutex held.
    void queueRefreshLocked();
    // The loop's side: everything below runs on the main thread.
    void refresh();
    void setPulsing(bool pulsing);
    void openAlert(const AlertRequest& request);
    GtkWidget* newAlertDialog(const AlertRequest& request);
    // `bySignal`: SIGINT, SIGTERM or SIGHUP, not the window's Cancel, Escape or close.
    void closeBy(int signal, bool bySignal);

    void onAlertDismissed(GtkWidget* dialog);
    // GTK's callbacks, with GTK's own types, in the source file.
    struct Callbacks;
    friend struct Callbacks;

    const std::thread::id mLoopThread;
    std::unique_ptr<GtkWidget, WidgetDestroyer> mWindow;
    GtkWidget* mTextLabel = nullptr;
    GtkWidget* mSubTextLabel = nullptr;
    GtkWidget* mBar = nullptr;
    GtkWidget* mCancelButton = nullptr;
    unsigned int mPulseSource = 0;
    unsigned int mSignalSources[3] = {0, 0, 0};
    bool mPresented = false;
    bool mClosed = false;

    std::mutex mMutex;
    Wanted mWanted;
    unsigned int mRefreshSource = 0;
    AlertRequest mAlert;
    std::condition_variable mAlertDismissed;
};
