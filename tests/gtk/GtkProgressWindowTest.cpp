// The GTK window in this process, on an Xvfb display of the test's own. The
// test body runs as the update does, on runWhile's worker; it looks at the
// widgets only through probes that run on GTK's loop.

#include <gtest/gtest.h>

#include <atomic>
#include <cairo.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/XvfbDisplay.h"
#include "tasks/GtkProgressWindow.h"

namespace {

// Bounds the wait for a single probe and sets the number of polling rounds, so a stalled loop
// fails a test instead of hanging it.
const int kProbeTimeoutMs = 5000;

// One display for the whole program: GTK keeps its first connection.
const XvfbDisplay& sharedDisplay()
{
    // Created on the first call and kept until the program exits, so every test that asks gets the
    // same server.
    static const XvfbDisplay display;
    return display;
}

// Runs `body` on GTK's loop after `delayMs` and waits (bounded) until it has run.
bool onLoop(std::function<void()> body, unsigned int delayMs = 0)
{
    struct Probe {
        std::function<void()> body;
        std::mutex mutex;
        std::condition_variable done;
        bool ran = false;
    };
    // Ownership is shared because the waiter may time out and leave while the source is still
    // queued. The loop's own reference then keeps the mutex and the condition variable alive for
    // the late callback.
    auto probe = std::make_shared<Probe>();
    probe->body = std::move(body);
    // GLib passes on a bare pointer, so the loop's reference lives on the heap. The destroy notify
    // below deletes it once the source is removed.
    auto* held = new std::shared_ptr<Probe>(probe);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delayMs,
        [](gpointer data) -> gboolean {
            Probe& run = **static_cast<std::shared_ptr<Probe>*>(data);
            // Runs before the mutex is taken and before `ran` is set. A waiter that sees `ran`
            // under the same mutex therefore also sees everything the body wrote.
            run.body();
            const std::lock_guard<std::mutex> lock(run.mutex);
            run.ran = true;
            run.done.notify_all();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Probe>*>(data); });
    std::unique_lock<std::mutex> lock(probe->mutex);
    // The predicate covers a probe that ran before the wait began, when the notification is
    // already past. Call this from a thread other than the loop's: the loop cannot run the probe
    // while its own thread waits here.
    return probe->done.wait_for(lock, std::chrono::milliseconds(kProbeTimeoutMs), [&] { return probe->ran; });
}

// Probes until `condition` holds on the loop, every 20 ms, for at most 5 s.
bool eventuallyOnLoop(const std::function<bool()>& condition)
{
    // 5000 / 20 gives 250 rounds, each with a probe delayed by 20 ms, so the polling needs no
    // sleep of its own.
    for (int round = 0; round < kProbeTimeoutMs / 20; ++round) {
        bool holds = false;
        // A probe that timed out counts as "does not hold yet", whatever the flag says.
        if (onLoop([&] { holds = condition(); }, 20) && holds) {
            return true;
        }
    }
    return false;
}

// Adds the widget itself, then its descendants depth first, so a parent comes before its children.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& widgets)
{
    widgets.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        // The forall variant also visits a container's internal children, which foreach would
        // skip. The callback must be a plain C function, so the lambda captures nothing and gets
        // the vector through the data pointer.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { collect(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
            &widgets);
    }
}

// On the loop: the toplevel windows, dialogs (GtkMessageDialog) or not.
std::vector<GtkWidget*> toplevels(bool dialogs)
{
    std::vector<GtkWidget*> result;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        // Hidden windows are left out, so a dismissed dialog counts as gone even if GTK still
        // lists it.
        if (GTK_IS_MESSAGE_DIALOG(widget) == (dialogs ? TRUE : FALSE) && gtk_widget_get_visible(widget)) {
            result.push_back(widget);
        }
    }
    // Frees the list cells only; the windows in it still belong to GTK.
    g_list_free(list);
    return result;
}

// What the user sees of the progress window, read from its widgets on the loop.
struct Seen {
    bool visible = false;
    std::string title;
    std::vector<std::string> labels;
    // Lies outside the bar's range of 0 to 1, so a missing bar cannot pass for one at zero.
    double fraction = -1;
    // The three widget pointers are borrowed, without a reference: use them on the loop, and only
    // while the window exists.
    GtkWidget* window = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* cancel = nullptr;
};

// Must run on the loop, as it calls GTK directly. The texts are copied into the result, so the
// worker can compare them after the probe is over.
Seen look()
{
    Seen seen;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        // The window type check leaves out popups such as tooltips, which GTK lists as toplevels
        // too. If several windows pass, the last one in the list is taken.
        if (!GTK_IS_MESSAGE_DIALOG(widget) && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL) {
            seen.window = widget;
        }
    }
    g_list_free(list);
    if (seen.window == nullptr) {
        return seen;
    }
    seen.visible = gtk_widget_get_visible(seen.window);
    const char* title = gtk_window_get_title(GTK_WINDOW(seen.window));
    // GTK returns null for a window without a title, and a std::string must not be built from
    // null.
    seen.title = title != nullptr ? title : "";
    std::vector<GtkWidget*> widgets;
    collect(seen.window, widgets);
    for (GtkWidget* widget : widgets) {
        if (GTK_IS_PROGRESS_BAR(widget)) {
            seen.bar = widget;
            seen.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget));
        } else if (GTK_IS_BUTTON(widget)) {
            // A button's caption is a label inside the button. The ancestor test in the next
            // branch keeps it out of `labels`, which then holds just the window's own texts in
            // traversal order.
            seen.cancel = widget;
        } else if (GTK_IS_LABEL(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_BUTTON) == nullptr) {
            seen.labels.push_back(gtk_label_get_text(GTK_LABEL(widget)));
        }
    }
    return seen;
}

// The bar as drawn now, pixel for pixel.
std::vector<unsigned char> drawn(GtkWidget* bar)
{
    const int width = gtk_widget_get_allocated_width(bar);
    const int height = gtk_widget_get_allocated_height(bar);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    gtk_widget_draw(bar, cairo);
    // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Copied before the surface, which owns the data, is destroyed. The size is bytes per row
    // times rows: a bar of 100 by 6 pixels at 4 bytes each gives 400 * 6 = 2400 bytes.
    std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(surface) * height);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return pixels;
}

// Prepares the environment before each test; without a display the tests are skipped, not failed.
class GtkProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sharedDisplay().ok()) {
            GTEST_SKIP() << "no X server for the window: " << sharedDisplay().failure();
        }
        ::setenv("DISPLAY", sharedDisplay().name().c_str(), 1);
        // No accessibility bus to look for under Xvfb.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // Static, so GTK is opened once and later tests reuse the result. DISPLAY has to be set
        // before this first call, because GTK reads it when it connects.
        static const bool opened = GtkProgressWindow::openDisplay();
        ASSERT_TRUE(opened) << "GTK could not open " << sharedDisplay().name();
    }
};

TEST_F(GtkProgressWindowTest, CallsFromTheWorkerReachTheWidgetsOnTheLoop)
{
    GtkProgressWindow window(nullptr);
    // Taken before runWhile, whose calling thread is the one that runs the loop.
    std::thread::id loopThread = std::this_thread::get_id();
    window.runWhile([&] {
        EXPECT_NE(std::this_thread::get_id(), loopThread) << "the work runs beside the loop";
        Seen seen;
        window.setTitle("Larkspire Updater");
        window.setText("Downloading runtime");
        window.setSubText("12.34 / 26.20 MB");
        window.setProgress(47);
        // A failed ASSERT inside the lambda returns from the lambda only: the work ends early and
        // the rest of the test function still runs.
        ASSERT_TRUE(onLoop([&] { seen = look(); }));
        EXPECT_FALSE(seen.visible) << "hidden until shown";

        window.show();
        ASSERT_TRUE(onLoop([&] { seen = look(); }));
        EXPECT_TRUE(seen.visible);
        EXPECT_EQ(seen.title, "Larkspire Updater");
        EXPECT_EQ(seen.labels, (std::vector<std::string>{"Downloading runtime", "12.34 / 26.20 MB"}));
        EXPECT_DOUBLE_EQ(seen.fraction, 0.47);
        ASSERT_NE(seen.cancel, nullptr);
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(seen.cancel))), "_Cancel");

        // Many calls between two refreshes: the last of each is what shows.
        for (int percent = 0; percent <= 100; ++percent) {
            // Leaves 100 and "100" as the last values. The empty second label expected below
            // therefore shows that showBusy clears the sub text.
            window.setProgress(percent);
            window.setSubText(std::to_string(percent));
        }
        window.setProgress(250);
        window.showBusy("Setting up runtime");
        ASSERT_TRUE(onLoop([&] { seen = look(); }));
        EXPECT_EQ(seen.labels, (std::vector<std::string>{"Setting up runtime", ""}));
        // Leaves the busy state first, so that the fraction read below comes from setProgress: -5
        // must show as 0.0.
        window.setIndeterminate(false);
        window.setProgress(-5);
        ASSERT_TRUE(onLoop([&] { seen = look(); }));
        EXPECT_DOUBLE_EQ(seen.fraction, 0.0) << "clamped";
    });
}

TEST_F(GtkProgressWindowTest, BarPulsesWhileIndeterminateAndStandsStillOtherwise)
{
    GtkProgressWindow window(nullptr);
    window.runWhile([&] {
        window.setText("Downloading runtime");
        window.setProgress(47);
        window.show();
        GtkWidget* bar = nullptr;
        // A GTK widget is 1 pixel wide until its first layout. Without this wait the images could
        // be taken of a bar that has no real size yet, and comparing them would prove nothing.
        ASSERT_TRUE(eventuallyOnLoop([&] {
            bar = look().bar;
            return bar != nullptr && gtk_widget_get_mapped(bar) && gtk_widget_get_allocated_width(bar) > 10;
        }));
        struct Case {
            const char* name;
            bool indeterminate;
            bool moves;
        };
        // The standing bar goes first, before any pulse has been started in this window.
        for (const Case& c : {Case{"determinate", false, false}, Case{"indeterminate", true, true}}) {
            window.setIndeterminate(c.indeterminate);
            std::vector<unsigned char> first;
            std::vector<unsigned char> later;
            // The 50 ms let the new mode take effect before the first image. The second follows at
            // least 350 ms later, and only the pulsing bar may differ by then.
            ASSERT_TRUE(onLoop([&] { first = drawn(bar); }, 50));
            // A few pulse periods of the loop's own time.
            ASSERT_TRUE(onLoop([&] { later = drawn(bar); }, 350));
            EXPECT_EQ(first != later, c.moves) << c.name;
        }
    });
}

TEST_F(GtkProgressWindowTest, EveryWayOfClosingRunsTheCloseActionOnTheLoopAndTheWindowStaysAway)
{
    struct Route {
        const char* name;
        std::function<void(const Seen&)> onLoop; // empty: a signal instead
        // 0 for the window's own ways of closing; the test also derives the expected
        // closedBySignal() from it.
        int signal;
    };
    const std::vector<Route> routes = {
        {"Cancel button", [](const Seen& seen) { gtk_button_clicked(GTK_BUTTON(seen.cancel)); }, 0},
        {"window close", [](const Seen& seen) { gtk_window_close(GTK_WINDOW(seen.window)); }, 0},
        {"Escape",
         [](const Seen& seen) {
             GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
             // gdk_event_free drops a reference on the event's window, so the event needs one of
             // its own. Without it the real window would lose a reference it still needs.
             event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(seen.window)));
             event->key.keyval = GDK_KEY_Escape;
             // Hands the key press straight to the widget, so the test does not depend on keyboard
             // focus, for which Xvfb has no window manager.
             gtk_widget_event(seen.window, event);
             gdk_event_free(event);
         },
         0},
        {"SIGINT", nullptr, SIGINT},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
    };
    // Each route gets a new window, since a closed one is expected to stay away.
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        GtkProgressWindow window(nullptr);
        const std::thread::id loopThread = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable closed;
        // One entry per call, written on the loop and read on the worker, hence the mutex.
        // Comparing it with a one-element vector checks both the thread and that the action has
        // run just once so far.
        std::vector<std::thread::id> closes;
        window.setOnClose([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            closes.push_back(std::this_thread::get_id());
            closed.notify_all();
        });
        window.runWhile([&] {
            window.setText("Downloading runtime");
            window.show();
            Seen seen;
            // Mapped, not merely visible: the Escape route needs the underlying GDK window, which
            // exists only once the widget is realized.
            ASSERT_TRUE(eventuallyOnLoop([&] {
                seen = look();
                return seen.visible && gtk_widget_get_mapped(seen.window);
            }));
            // An empty std::function tests as false, which sends the signal routes to kill() on
            // this very process.
            if (route.onLoop) {
                ASSERT_TRUE(onLoop([&] { route.onLoop(seen); }));
            } else {
                ::kill(::getpid(), route.signal);
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate also covers a close action that ran before this wait began.
                ASSERT_TRUE(closed.wait_for(lock, std::chrono::seconds(5), [&] { return !closes.empty(); }));
                EXPECT_EQ(closes, std::vector<std::thread::id>{loopThread});
            }
            // Only a signal asks the whole run to stop; the window's own ways
            // leave the game to be started.
            EXPECT_EQ(window.closedBySignal(), route.signal != 0);
            // What a task does after the close must not bring the window back.
            window.show();
            window.setText("Downloading runtime");
            ASSERT_TRUE(onLoop([&] { seen = look(); }));
            EXPECT_FALSE(seen.visible);
        });
    }
}

TEST_F(GtkProgressWindowTest, AlertIsAGtkDialogThatWaitsForTheUser)
{
    // The tag, the ampersand and the "%s" would each come out changed or break the text if the
    // message were taken as markup or as a format string.
    const std::string message = "Cannot start Larkspire in \"/tmp/<b>&x %s\": the path is not a valid directory.";
    struct Answer {
        const char* name;
        std::function<void(GtkWidget*)> give;
    };
    const std::vector<Answer> answers = {
        {"its button", [](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); }},
        {"its window's close", [](GtkWidget* dialog) { gtk_window_close(GTK_WINDOW(dialog)); }},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        GtkProgressWindow window(nullptr);
        window.runWhile([&] {
            window.show();
            // Atomic because the alerting thread sets it while the worker reads it.
            std::atomic<bool> returned{false};
            // showAlert blocks until the dialog is answered, so it gets a thread of its own. The
            // worker stays free to inspect the dialog and then dismiss it.
            std::thread alerting([&] {
                EXPECT_TRUE(window.showAlert("Larkspire updater", message, "OK"));
                returned = true;
            });
            GtkWidget* dialog = nullptr;
            EXPECT_TRUE(eventuallyOnLoop([&] {
                const std::vector<GtkWidget*> dialogs = toplevels(true);
                dialog = dialogs.empty() ? nullptr : dialogs.front();
                return dialog != nullptr;
            }));
            if (dialog != nullptr) {
                std::string text;
                std::string title;
                std::vector<std::string> buttons;
                ASSERT_TRUE(onLoop([&] {
                    gchar* shown = nullptr;
                    // g_object_get hands out a copy of the string, which the caller has to free.
                    g_object_get(dialog, "text", &shown, nullptr);
                    text = shown != nullptr ? shown : "";
                    g_free(shown);
                    title = gtk_window_get_title(GTK_WINDOW(dialog));
                    std::vector<GtkWidget*> widgets;
                    collect(dialog, widgets);
                    for (GtkWidget* widget : widgets) {
                        if (GTK_IS_BUTTON(widget)) {
                            buttons.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
                        }
                    }
                }));
                EXPECT_EQ(text, message) << "plain text, verbatim";
                EXPECT_EQ(title, "Larkspire updater");
                EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
                // Read before the answer is given, so it would catch an alert that returns without
                // waiting for the user.
                EXPECT_FALSE(returned) << "returns only once dismissed";
                ASSERT_TRUE(onLoop([&] { answer.give(dialog); }));
                // Only visible dialogs are listed, so this holds as soon as the dialog is hidden
                // or destroyed.
                EXPECT_TRUE(eventuallyOnLoop([&] { return toplevels(true).empty(); }));
            }
            // Joined before `returned` is read again: the thread ends only after showAlert came
            // back and the flag was set.
            alerting.join();
            EXPECT_TRUE(returned);
        });
    }
}

// The launcher's start must not pay for loading GTK; the updater's window needs it.
TEST(GtkLinkage, OnlyTheUpdaterLinksGtk)
{
    struct Program {
        const char* name;
        bool linksGtk;
    };
    // The launcher is the case for absence and the updater the one for presence, which also shows
    // that the searched names do turn up in the output when GTK is linked.
    for (const Program& program : {Program{"launcher", false}, Program{"nativeUpdater", true}}) {
        const std::string path = std::string(LARKSPIRE_BINARY_DIR) + "/" + program.name;
        const ChildResult needed = ChildProcess::run({"readelf", "-d", path}, {{}, "", 30, false});
        const ChildResult loaded = ChildProcess::run({"ldd", path}, {{}, "", 30, false});
        // Checked before the searches because a failed command prints no library names, and the
        // launcher would then pass for the wrong reason.
        ASSERT_EQ(needed.exitStatus, 0) << needed.output;
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.output;
        // Named directly, and loaded at all (through any other library).
        EXPECT_EQ(needed.output.find("libgtk-3.so") != std::string::npos, program.linksGtk) << program.name;
        for (const char* library : {"libgtk-3.so", "libgdk-3.so"}) {
            EXPECT_EQ(loaded.output.find(library) != std::string::npos, program.linksGtk) << program.name << " " << library;
        }
    }
}

} // namespace
