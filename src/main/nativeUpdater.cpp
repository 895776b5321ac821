// The updater application: started by the launcher (inside its bundle) with
// the hand-over arguments, it brings the installation up to date and starts
// the launcher again. Its log is kept apart from the launcher's, so that the
// relaunched launcher does not overwrite it.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/LogFile.h"
#include "main/AppFolderLog.h"
#include "main/UpdaterMain.h"
#include "platform/PlatformOSX.h"
#include "tasks/ConsoleWindow.h"

int main(int argc, char** argv)
{
    LogFile log(logPathInAppFolder("nativeupdaterlog.txt"), false, false);
    const std::unique_ptr<Platform> platform(new PlatformOSX(log));
    // Before any other thread: the window takes over the close signals.
    ConsoleWindow window(platform.get(), STDOUT_FILENO);
    window.show();
    std::vector<std::string> arguments(argv, argv + argc);
    commonMain(platform.get(), &window, log, arguments);
    return 0;
}
