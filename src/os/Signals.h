#pragma once

// Ending a process by a signal. Does not report failure: it does not return.

namespace Signals {

// Ends the process as `signal`'s default action ends it, whatever handler, mask
// or inherited "ignore" stood in the way.
[[noreturn]] void endProcessBy(int signal);

} // namespace Signals
