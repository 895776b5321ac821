/*
 * Converts between date text and seconds with integer arithmetic alone, without the C library's
 * time functions. parse walks the text once: digits, expect and offset share the position `at` and
 * move it past what they accept, so the order of the calls is the grammar. The two day-count
 * functions are inverses and use years that begin in March, which puts the leap day last.
 */
#include "config/Rfc3339Time.h"

#include <cstdio>

namespace {

bool isLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; parse tests it before calling.
int daysInMonth(int64_t year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
    // era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Counts from 1 March as day 0, so 1 April gives (153 + 2) / 5 = 31.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing: day 1460, a 29 February, gives 1459 / 365 = 3 and
    // stays in its year.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Reads `count` digits at `at`, advancing it; false when one is missing.
bool digits(const std::string& text, size_t& at, size_t count, int& value)
{
    value = 0;
    for (size_t i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

// Consumes one character out of `allowed`; without a match `at` stays put, so optional parts can
// be tried.
bool expect(const std::string& text, size_t& at, const char* allowed)
{
    for (const char* c = allowed; *c != '\0'; ++c) {
        if (at < text.size() && text[at] == *c) {
            ++at;
            return true;
        }
    }
    return false;
}

// "Z", or "+HH:MM" / "-HH:MM" as seconds east of UTC.
bool offset(const std::string& text, size_t& at, int64_t& seconds)
{
    if (expect(text, at, "Zz")) {
        seconds = 0;
        return true;
    }
    // The sign is noted before expect moves past it. "-05:30" gives -19800.
    const bool negative = at < text.size() && text[at] == '-';
    int hours = 0;
    int minutes = 0;
    if (!expect(text, at, "+-") || !digits(text, at, 2, hours) || !expect(text, at, ":") ||
        !digits(text, at, 2, minutes) || hours > 23 || minutes > 59) {
        return false;
    }
    seconds = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

} // namespace

bool Rfc3339Time::parse(const std::string& text, int64_t& secondsSinceEpoch)
{
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 4, year) || !expect(text, at, "-") || !digits(text, at, 2, month) ||
        !expect(text, at, "-") || !digits(text, at, 2, day) || !expect(text, at, "Tt ") ||
        !digits(text, at, 2, hour) || !expect(text, at, ":") || !digits(text, at, 2, minute) ||
        !expect(text, at, ":") || !digits(text, at, 2, second)) {
        return false;
    }
    // A leap second (60) reads as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    if (expect(text, at, ".")) {
        int ignored = 0;
        if (!digits(text, at, 1, ignored)) {
            return false;
        }
        // The call that fails leaves `at` on the first non-digit, where the offset begins.
        while (digits(text, at, 1, ignored)) {
        }
    }
    int64_t east = 0;
    if (!offset(text, at, east) || at != text.size()) {
        return false;
    }
    // Subtracting the offset gives UTC: 12:00 at "+02:00" is 10:00. The result is set only on
    // success.
    secondsSinceEpoch = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - east;
    return true;
}

std::string Rfc3339Time::format(int64_t secondsSinceEpoch)
{
    int64_t days = secondsSinceEpoch / 86400;
    int64_t rest = secondsSinceEpoch % 86400;
    // Times before 1970 leave a negative remainder: -1 becomes day -1 and second 86399, which is
    // 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof(text), "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month,
                  day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}
