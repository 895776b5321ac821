/*
 * Checks that Rfc3339Time::parse turns a time text into seconds since 1970 in UTC and refuses
 * malformed ones, and that format writes a text which parse reads back as the same second.
 */
#include "config/Rfc3339Time.h"

#include <gtest/gtest.h>

// Expected seconds computed with Python's datetime.fromisoformat.
TEST(Rfc3339Time, ParsesWhatRfc3339AllowsAndNothingElse)
{
    // An offset is subtracted: 06:07:08+02:00 is 04:07:08 UTC, so 1933135628 loses 7200 and gives
    // 1933128428. A fraction is dropped, not rounded: 23:59:59.999 stays at second 59.
    const struct {
        const char* text;
        bool valid;
        int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2031-04-05T06:07:08Z", true, 1933135628},
        {"2000-02-29T23:59:59Z", true, 951868799},
        {"2024-12-31T23:59:59.999Z", true, 1735689599},
        {"2031-04-05T06:07:08+02:00", true, 1933128428},
        {"2031-04-05T06:07:08-05:30", true, 1933155428},
        {"1969-12-31T23:59:59Z", true, -1},
        {"2031-04-05t06:07:08z", true, 1933135628},
        {"2031-04-05 06:07:08Z", true, 1933135628},
        {"2031-04-05T06:07:08", false, 0},
        {"2031-04-05", false, 0},
        {"2001-02-29T00:00:00Z", false, 0},
        {"2031-04-31T00:00:00Z", false, 0},
        {"2031-13-01T00:00:00Z", false, 0},
        {"2031-04-05T24:00:00Z", false, 0},
        {"2031-04-05T06:07:08.Z", false, 0},
        {"2031-04-05T06:07:08Z ", false, 0},
        {"2031-04-05T06:07:08+0200", false, 0},
        {"2031-4-05T06:07:08Z", false, 0},
        {"+031-04-05T06:07:08Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // 42 is the result of no row, so a parse that returns true without writing seconds fails
        // the comparison.
        int64_t seconds = 42;
        EXPECT_EQ(Rfc3339Time::parse(c.text, seconds), c.valid) << "'" << c.text << "'";
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(Rfc3339Time, FormatReadsBackAsTheSameSecond)
{
    // Values before 1970 are included, where rounding toward zero would give the wrong day.
    for (const int64_t seconds : {int64_t(0), int64_t(-1), int64_t(951868799), int64_t(1933135628),
                                  int64_t(4102444800), int64_t(-86400 * 365)}) {
        const std::string text = Rfc3339Time::format(seconds);
        int64_t back = 0;
        EXPECT_TRUE(Rfc3339Time::parse(text, back)) << text;
        EXPECT_EQ(back, seconds) << text;
    }
    EXPECT_EQ(Rfc3339Time::format(1933135628), "2031-04-05T06:07:08Z");
}
