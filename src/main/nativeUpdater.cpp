// The updater application: started by the launcher (inside its bundle) with
// the hand-over arguments, it brings the installation up to date and starts
// the launcher again. Its log is kept apart from the launcher's, so that the
// relaunched launcher does not overwrite it. In a graphical session its
// progress shows in a GTK window, otherwise on the console.

#include <csignal>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "file/LogFile.h"
#include "main/AppFolderLog.h"
#include "main/UpdaterLock.h"
#include "main/UpdaterMain.h"
#include "platform/PlatformOSX.h"
#include "tasks/ConsoleWindow.h"
#include "tasks/GtkProgressWindow.h"

namespace {

// A console window's pipe that nobody reads, or a limit on file sizes, must end
// a write, not the update: the write then fails and the attempt says why.
// Programs the updater starts get default actions back (Spawn resets them).
void ignoreWriteSignals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// The launcher has no GTK of its own: in a graphical session it asks this
// program to show its message ("--showMessage" TITLE MESSAGE BUTTON). Neither
// the lock nor the log is touched. 0 once the user has dismissed it.
int showMessage(const std::string& title, const std::string& message, const std::string& button)
{
    if (!GtkProgressWindow::openDisplay()) {
        return 1;
    }
    GtkProgressWindow window(nullptr);
    return window.showAlert(title, message, button) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    ignoreWriteSignals();
    if (argc == 5 && std::strcmp(argv[1], "--showMessage") == 0) {
        return showMessage(argv[2], argv[3], argv[4]);
    }
    // Held until the end, the relaunch included. Taken first: a second updater
    // must not even start the running one's log afresh.
    std::vector<std::string> arguments(argv, argv + argc);
    // The outer bundle's, which "--nativeStartupPath" names: the launcher's folder.
    const std::string dataFolderName = dataFolderNameOf(arguments);
    const UpdaterLock lock(UpdaterLock::defaultPath(dataFolderName));
    if (lock.state() == UpdaterLock::State::Busy) {
        std::cerr << "Another update is running" << std::endl;
        return 0;
    }
    LogFile log(logPathInAppFolder(dataFolderName, "nativeupdaterlog.txt"), false, false);
    if (lock.state() == UpdaterLock::State::Unavailable) {
        // Say a read-only data folder: an unguarded update beats an
        // installation that can never be repaired.
        log << "Updating without the updater lock: " << std::strerror(lock.openError()) << std::endl;
    }
    const std::unique_ptr<PlatformOSX> platform = std::make_unique<PlatformOSX>(log, dataFolderName);
    if (GtkProgressWindow::openDisplay()) {
        log << "Showing the progress in a window" << std::endl;
        // GTK's loop keeps the main thread; the update runs beside it.
        GtkProgressWindow window(platform.get());
        platform->setAlertDialog([&window](const std::string& title, const std::string& message,
                                           const std::string& buttonTitle) {
            return window.showAlert(title, message, buttonTitle);
        });
        window.runWhile([&] { commonMain(platform.get(), &window, log, arguments); });
        platform->setAlertDialog(nullptr);
        return 0;
    }
    // Before any other thread: the window takes over the close signals.
    ConsoleWindow window(platform.get(), STDOUT_FILENO);
    commonMain(platform.get(), &window, log, arguments);
    return 0;
}
