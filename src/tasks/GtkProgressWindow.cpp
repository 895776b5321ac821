/*
 * Shows progress and alerts in a GTK window while the work runs on another thread. The setters
 * only record the wanted state under mMutex and queue one refresh; the loop thread copies that
 * state and applies it to the widgets. Alerts from the worker take the same path, and the worker
 * then sleeps until the dialog is answered. Cancel, Escape, the window's close button and the
 * handled signals all end in closeBy. The window must be built on the thread that later calls
 * runWhile, after openDisplay has succeeded.
 */
#include "tasks/GtkProgressWindow.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

#include "os/Signals.h"

namespace {

constexpr guint kPulseMilliseconds = 100;
constexpr int kMargin = 16;
constexpr int kSpacing = 8;
constexpr int kWidth = 440;

bool hasEnvironmentValue(const char* name)
{
    // A variable set to an empty string counts as unset.
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}


GtkWidget* newLabel(bool bold)
{
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    if (bold) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        // The label holds its own reference to the list, so this one is given back; the weight
        // attribute already belongs to the list.
        pango_attr_list_unref(attributes);
    }
    return label;
}

} // namespace

// Every GTK callback: GTK's types in, the window's methods called, and no
// exception let out into GTK's C code.
struct GtkProgressWindow::Callbacks {
    static gboolean refresh(gpointer self)
    {
        try {
            static_cast<GtkProgressWindow*>(self)->refresh();
        } catch (...) {
        }
        // Runs once per queued source. refresh() has already cleared mRefreshSource, so a setter
        // may have queued a new source with another id by now.
        return G_SOURCE_REMOVE;
    }
    static gboolean pulse(gpointer self)
    {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<GtkProgressWindow*>(self)->mBar));
        // Keeps the timer going until setPulsing removes it.
        return G_SOURCE_CONTINUE;
    }
    static gboolean quit(gpointer)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    static void cancelClicked(GtkButton*, gpointer self) { close(self, SIGINT, false); }
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer self)
    {
        close(self, SIGINT, false);
        // TRUE stops GTK from destroying the window itself; closeBy only hides it, so mWindow and
        // the child pointers stay valid.
        return TRUE;
    }
    static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer self)
    {
        if (event->keyval != GDK_KEY_Escape) {
            // FALSE lets GTK handle the other keys, which is how Return reaches the focused Cancel
            // button.
            return FALSE;
        }
        close(self, SIGINT, false);
        return TRUE;
    }
    static void alertResponse(GtkDialog* dialog, gint, gpointer self)
    {
        static_cast<GtkProgressWindow*>(self)->onAlertDismissed(GTK_WIDGET(dialog));
    }
    // GLib calls this from the main loop, not inside a signal handler, so it may take locks and
    // call GTK. The source is kept, so a second signal is handled too.
    template <int Signal>
    static gboolean signal(gpointer self)
    {
        close(self, Signal, true);
        return G_SOURCE_CONTINUE;
    }
    // The window's own Cancel ends as SIGINT does when nothing can be cancelled.
    static void close(gpointer self, int signal, bool bySignal)
    {
        try {
            static_cast<GtkProgressWindow*>(self)->closeBy(signal, bySignal);
        } catch (...) {
        }
    }
};

// GTK itself holds the reference to a toplevel window, so it has to be destroyed rather than
// unreferenced. Its children go with it.
void GtkProgressWindow::WidgetDestroyer::operator()(GtkWidget* widget) const
{
    gtk_widget_destroy(widget);
}

bool GtkProgressWindow::openDisplay()
{
    if (!hasEnvironmentValue("DISPLAY") && !hasEnvironmentValue("WAYLAND_DISPLAY")) {
        return false;
    }
    // Unlike gtk_init, the check variant returns FALSE when no display can be opened instead of
    // ending the process, so the caller can do without the window.
    return gtk_init_check(nullptr, nullptr) == TRUE;
}

GtkProgressWindow::GtkProgressWindow(Platform* platform)
    : Window(platform)
    , mLoopThread(std::this_thread::get_id())
{
    buildWidgets();
    mSignalSources[0] = g_unix_signal_add(SIGINT, &Callbacks::signal<SIGINT>, this);
    mSignalSources[1] = g_unix_signal_add(SIGTERM, &Callbacks::signal<SIGTERM>, this);
    mSignalSources[2] = g_unix_signal_add(SIGHUP, &Callbacks::signal<SIGHUP>, this);
}

GtkProgressWindow::~GtkProgressWindow()
{
    // No worker is left (runWhile joined it), so nothing queues any more. With
    // its last source for a signal gone, GLib gives that signal its default back.
    for (const guint source : {mRefreshSource, mPulseSource, mSignalSources[0], mSignalSources[1], mSignalSources[2]}) {
        // 0 means no source is queued; GLib's ids start above it. A refresh still pending here
        // would otherwise run on a destroyed object.
        if (source != 0) {
            g_source_remove(source);
        }
    }
}

void GtkProgressWindow::buildWidgets()
{
    mWindow.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(mWindow.get());
    // -1 leaves the height to what the widgets need.
    gtk_window_set_default_size(window, kWidth, -1);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(box), kMargin);
    mTextLabel = newLabel(true);
    mSubTextLabel = newLabel(false);
    mBar = gtk_progress_bar_new();
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    mCancelButton = gtk_button_new_with_mnemonic("_Cancel");
    gtk_container_add(GTK_CONTAINER(buttons), mCancelButton);
    // The box takes over each new widget's floating reference, so the raw member pointers are
    // valid just as long as mWindow.
    for (GtkWidget* child : {mTextLabel, mSubTextLabel, mBar, buttons}) {
        gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    // Return or space on the window presses Cancel, as Escape does.
    gtk_widget_grab_focus(mCancelButton);

    g_signal_connect(mCancelButton, "clicked", G_CALLBACK(&Callbacks::cancelClicked), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Callbacks::deleteEvent), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(&Callbacks::keyPress), this);
}

// Like the other setters, callable from the worker: it touches no widget, and the title changes
// once refresh() runs on the loop. Several calls before that end in one refresh with the last
// values.
void GtkProgressWindow::setTitle(std::string title)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mWanted.title = std::move(title);
    queueRefreshLocked();
}

void GtkProgressWindow::setProgress(int percent)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mWanted.progress = std::clamp(percent, 0, 100);
    queueRefreshLocked();
}

void GtkProgressWindow::setText(std::string text)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mWanted.text = std::move(text);
    queueRefreshLocked();
}

void GtkProgressWindow::setSubText(std::string text)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mWanted.subText = std::move(text);
    queueRefreshLocked();
}

void GtkProgressWindow::show()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // No setter takes this back; after a close, mClosed keeps refresh() from showing the window
    // again.
    mWanted.visible = true;
    queueRefreshLocked();
}

void GtkProgressWindow::setIndeterminate(bool indeterminate)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mWanted.indeterminate = indeterminate;
    queueRefreshLocked();
}

// The caller holds mMutex, which guards mRefreshSource as well as mWanted and mAlert.
void GtkProgressWindow::queueRefreshLocked()
{
    // One refresh at a time: it takes everything asked for until it runs.
    if (mRefreshSource == 0) {
        // The loop may start refresh() at once, but it waits there for the mutex, so the id is
        // stored before refresh() clears it. The default priority puts it ahead of GTK's redraws
        // and of the quit in runWhile, which has idle priority: what the work set last is still
        // applied.
        mRefreshSource = g_idle_add_full(G_PRIORITY_DEFAULT, &Callbacks::refresh, this, nullptr);
    }
}

// Blocks the calling thread in the GTK loop until work returns. The worker may hold work by
// reference because it is joined before this returns. work must not throw: an exception leaving a
// thread ends the process.
void GtkProgressWindow::runWhile(const std::function<void()>& work)
{
    std::thread worker([&work] {
        work();
        // Queued on the loop, so a quit before the loop runs is not lost.
        g_idle_add(&Callbacks::quit, nullptr);
    });
    gtk_main();
    worker.join();
}

void GtkProgressWindow::refresh()
{
    Wanted wanted;
    AlertRequest alert;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Cleared under the same lock as the copy: a change made after it queues a new refresh.
        // Cleared later, such a change would find a source still noted and never be shown.
        mRefreshSource = 0;
        wanted = mWanted;
        alert = mAlert;
        // The request is taken once; a later refresh, while the dialog is still open, must not
        // open a second one.
        mAlert.toOpen = false;
    }
    gtk_window_set_title(GTK_WINDOW(mWindow.get()), wanted.title.c_str());
    gtk_label_set_text(GTK_LABEL(mTextLabel), wanted.text.c_str());
    gtk_label_set_text(GTK_LABEL(mSubTextLabel), wanted.subText.c_str());
    setPulsing(wanted.indeterminate);
    // Setting a fraction would take the bar out of its pulsing mode. Otherwise 37 percent becomes
    // 0.37.
    if (!wanted.indeterminate) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(mBar), wanted.progress / 100.0);
    }
    // mPresented and mClosed are used on the loop thread alone and need no lock. Presenting once
    // keeps later refreshes from pulling the window to the front again.
    if (wanted.visible && !mPresented && !mClosed) {
        gtk_widget_show_all(mWindow.get());
        gtk_window_present(GTK_WINDOW(mWindow.get()));
        mPresented = true;
    }
    if (alert.toOpen) {
        openAlert(alert);
    }
}

// Acts only on a change, with a nonzero mPulseSource meaning that the bar is pulsing; repeated
// calls neither add timers nor restart the movement. The first pulse is made directly, since the
// timer's comes 100 ms later.
void GtkProgressWindow::setPulsing(bool pulsing)
{
    if (pulsing && mPulseSource == 0) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(mBar));
        mPulseSource = g_timeout_add(kPulseMilliseconds, &Callbacks::pulse, this);
    } else if (!pulsing && mPulseSource != 0) {
        g_source_remove(mPulseSource);
        mPulseSource = 0;
    }
}

void GtkProgressWindow::closeBy(int signal, bool bySignal)
{
    if (!hasOnClose(bySignal)) {
        Signals::endProcessBy(signal);
    }
    // Set before the callback runs, so a refresh asked for during the cancellation cannot bring
    // the window back.
    mClosed = true;
    gtk_widget_hide(mWindow.get());
    notifyClose(bySignal);
}

bool GtkProgressWindow::showAlert(const std::string& title, const std::string& message,
                                  const std::string& buttonTitle)
{
    // The last two values are toOpen and dismissed. Storing a fresh request also resets the
    // dismissed left by an earlier alert, without which the wait below would end at once.
    AlertRequest request{title, message, buttonTitle, true, false};
    if (std::this_thread::get_id() == mLoopThread) {
        // Waiting below would stop the very loop that has to show it.
        GtkWidget* dialog = newAlertDialog(request);
        // Runs a nested loop until the dialog is answered; no response handler is connected on
        // this path, so the dialog is destroyed here.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return true;
    }
    // The wait gives the mutex up while it sleeps, so refresh() can fetch the request and
    // onAlertDismissed() can set the flag.
    std::unique_lock<std::mutex> lock(mMutex);
    mAlert = std::move(request);
    queueRefreshLocked();
    // Modal: as long as the user takes.
    mAlertDismissed.wait(lock, [this] { return mAlert.dismissed; });
    return true;
}

// Builds the dialog without showing it; the caller shows and destroys it. It gets the progress
// window as parent only while that is on screen, and otherwise stands alone.
GtkWidget* GtkProgressWindow::newAlertDialog(const AlertRequest& request)
{
    // "%s": the message is text, never a format or markup (it may hold a path).
    GtkWidget* dialog = gtk_message_dialog_new(mPresented && !mClosed ? GTK_WINDOW(mWindow.get()) : nullptr,
                                               GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttonTitle.c_str(), GTK_RESPONSE_OK);
    // The dialog makes its buttons with mnemonics; switched off, an underscore in the title is
    // shown as written.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return dialog;
}

// Returns as soon as the dialog is shown, so the loop goes on running; the answer arrives through
// onAlertDismissed.
void GtkProgressWindow::openAlert(const AlertRequest& request)
{
    GtkWidget* dialog = newAlertDialog(request);
    // Any answer dismisses it, its window's close included.
    g_signal_connect(dialog, "response", G_CALLBACK(&Callbacks::alertResponse), this);
    gtk_widget_show_all(dialog);
}

void GtkProgressWindow::onAlertDismissed(GtkWidget* dialog)
{
    gtk_widget_destroy(dialog);
    const std::lock_guard<std::mutex> lock(mMutex);
    // Set under the mutex, so the waiting thread cannot miss the wake-up between testing the flag
    // and falling asleep.
    mAlert.dismissed = true;
    mAlertDismissed.notify_all();
}
