#pragma once

// The file-system calls that differ between this machine and macOS: the home
// directory and a rename that never replaces. Failures are reported by empty
// strings and errno values; nothing here throws.

#include <string>

namespace PosixPaths {

// $HOME, or the password database's home for this user when HOME is unset or
// empty; "" when neither is known.
std::string homeDirectory();
// The home of the user named `user` ("" when there is no such user).
std::string homeDirectoryOf(const std::string& user);

// rename(2) that never replaces what is at `destination`: 0 or an errno value.
int renameWithoutReplacing(const std::string& source, const std::string& destination);

} // namespace PosixPaths
