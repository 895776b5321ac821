#pragma once

#include <string>

#include "support/TempDir.h"

// What was written to a LogFile at `path`, without the byte-order mark every
// log starts with; "" when there is no log.
inline std::string logText(const std::string& path)
{
    const std::string text = TempDir::read(path);
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}
