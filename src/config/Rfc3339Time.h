#pragma once

// Times as RFC 3339 writes them ("2031-04-05T06:07:08Z", with an optional
// fraction and an offset "+02:00" in place of "Z"), to and from seconds since
// 1970 (UTC). parse is strict: anything else, or a field out of its range
// (month 13, 31 April, hour 24), gives false.

#include <cstdint>
#include <string>

class Rfc3339Time {
public:
    static bool parse(const std::string& text, int64_t& secondsSinceEpoch);
    // Always UTC, whole seconds, "Z".
    static std::string format(int64_t secondsSinceEpoch);
};
