#include "os/Signals.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace Signals {

void endProcessBy(int signal)
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Unblocked in this thread only, then sent to this thread.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Not reached for a signal whose default ends the process; a last resort all the same.
    _exit(128 + signal);
}

} // namespace Signals
