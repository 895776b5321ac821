#pragma once

#include <functional>

// Runs `check` in a forked child that, when the tests run as root, first drops to
// the unprivileged user "nobody" (uid/gid 65534), so permission refusals can be
// seen. True when the child ran and `check` returned true. Directories the child
// must reach need search permission for others.
bool runUnprivileged(const std::function<bool()>& check);
