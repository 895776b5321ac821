/*
 * Turns the exit status of a forked child into a bool: 0 passes, 1 is a failed check, 3 a failed
 * drop.
 */
#include "support/Unprivileged.h"

#include <unistd.h>

#include "support/ChildProcess.h"

bool runUnprivileged(const std::function<bool()>& check)
{
    ChildOptions options;
    options.waitForDescendants = false;
    const ChildResult result = ChildProcess::runFunction(
        [&check] {
            // Group first: after setuid the right to change it is gone.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                return 3;
            }
            return check() ? 0 : 1;
        },
        options);
    return result.started && !result.timedOut && result.exitStatus == 0;
}
