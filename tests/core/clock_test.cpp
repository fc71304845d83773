// Tests of the clock and the calendar-time texts
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "core/clock.h"

namespace {

// Checks the conversion between seconds since 1970 and the calendar text in UTC and local time,
// the split of a second count into minutes and seconds, and the wall clock. Expected values come
// from fixed tables or from the C library's own time functions, so the local-time checks do not
// depend on the zone the test runs in. Texts made by the format calls are also fed to the parsing
// calls, which ties the two directions together.
TEST(Clock, MinutesAndSeconds) {
    struct Case { int seconds, minutes, rest; };
    // Minutes are not wrapped into hours: 3600 seconds give 60 minutes and 0 seconds.
    const Case cases[] = {{125, 2, 5}, {59, 0, 59}, {0, 0, 0}, {3600, 60, 0}, {61, 1, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(Time_Minutes(c.seconds), c.minutes) << c.seconds;
        EXPECT_EQ(Time_SecondsOfMinute(c.seconds), c.rest) << c.seconds;
    }
}

TEST(Clock, UtcTextsHaveTheCalendarForm) {
    struct Case { double seconds; const char *text; };
    const Case cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {1e9, "Sun Sep  9 01:46:40 2001"},
        {1e9 + 0.9, "Sun Sep  9 01:46:40 2001"},  // truncated, not rounded
        {951782400, "Tue Feb 29 00:00:00 2000"},
        {253402300799.0, "Fri Dec 31 23:59:59 9999"},
    };
    // Each time goes through the call that fills a given buffer and the one that returns its own
    // text, and both must agree.
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_STREQ(Time_FormatUTC(buf, sizeof(buf), c.seconds), c.text);
        EXPECT_STREQ(Time_UTCText(c.seconds), c.text);
    }
    // A five-digit year no longer fits the 26-byte buffer with its line end, but is not overrun.
    char *late = Time_UTCText(253402300800.0);
    ASSERT_NE(late, nullptr);
    // With five year digits the text has 25 characters, so its terminator takes the 26th byte and
    // no room is left for a line feed.
    EXPECT_STREQ(late, "Sat Jan  1 00:00:00 10000");
}

TEST(Clock, LocalTextMatchesTheStandardLibrary) {
    for (time_t when : {time_t{0}, time_t{1000000000}, time_t{1700000000}}) {
        struct tm parts;
        char expected[64];
        ASSERT_NE(localtime_r(&when, &parts), nullptr);
        ASSERT_NE(asctime_r(&parts, expected), nullptr);
        expected[std::strlen(expected) - 1] = 0;  // asctime's line feed
        char buf[64];
        EXPECT_STREQ(Time_FormatLocal(buf, sizeof(buf), static_cast<double>(when)), expected);
        EXPECT_STREQ(Time_LocalText(static_cast<double>(when)), expected);
    }
}

TEST(Clock, FormatCutsAndRefuses) {
    char small[10];
    ASSERT_EQ(Time_FormatUTC(small, sizeof(small), 0), small);
    // Nine characters and the terminator fill the ten bytes. A cut text still returns the buffer;
    // null is kept for times that cannot be shown.
    EXPECT_STREQ(small, "Thu Jan  ");

    char buf[32] = "untouched";
    // -0.5 would turn into 0 if it were truncated first, so the sign has to be tested on the
    // double. 1e300 fits no time_t, and NaN makes every ordered comparison false.
    for (double bad : {-1.0, -0.5, 1e300, __builtin_nan("")}) {
        EXPECT_EQ(Time_FormatLocal(buf, sizeof(buf), bad), nullptr) << bad;
        EXPECT_EQ(Time_FormatUTC(buf, sizeof(buf), bad), nullptr) << bad;
    }
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(Time_LocalText(-1), nullptr);
    EXPECT_EQ(Time_UTCText(-1), nullptr);

    char *now = Time_NowUTCText();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::strlen(now), 24u);
    EXPECT_NE(Time_NowLocalText(), nullptr);
}

TEST(Clock, ParseTextReadsTheCalendarForm) {
    for (double seconds : {0.0, 1e9, 1234567890.0, 4102444799.0}) {
        char text[64];
        ASSERT_NE(Time_FormatUTC(text, sizeof(text), seconds), nullptr);
        // asctime ends its text with a line feed, so both forms must give the same fields.
        for (const std::string &form : {std::string(text), std::string(text) + "\n"}) {
            struct tm parts;
            ASSERT_EQ(Time_ParseText(&parts, form.c_str()), 0) << form;
            time_t when = static_cast<time_t>(seconds);
            struct tm expected;
            gmtime_r(&when, &expected);
            EXPECT_EQ(parts.tm_wday, expected.tm_wday);
            EXPECT_EQ(parts.tm_mon, expected.tm_mon);
            EXPECT_EQ(parts.tm_mday, expected.tm_mday);
            EXPECT_EQ(parts.tm_hour, expected.tm_hour);
            EXPECT_EQ(parts.tm_min, expected.tm_min);
            EXPECT_EQ(parts.tm_sec, expected.tm_sec);
            EXPECT_EQ(parts.tm_year, expected.tm_year);
            // The day of the year is not worked out from the date and stays 0, unlike in gmtime_r.
            // The -1 below leaves it to mktime to decide about daylight saving time.
            EXPECT_EQ(parts.tm_yday, 0);
            EXPECT_EQ(parts.tm_isdst, -1);
        }
    }
}

TEST(Clock, ParseTextTableOfTexts) {
    struct Case { const char *text; int result; };
    // The form is checked, not whether the weekday belongs to the date: 31 December 1999 was a
    // Friday, yet the text with "Sat" is accepted.
    const Case cases[] = {
        {"Thu Jan  1 00:00:00 1970", 0},
        {"Thu Jan 1 0:0:0 1970", 0},          // numbers need no padding
        {"  Sat Dec 31 23:59:59 1999", 0},
        {"Thu Jan  1 00:00:00 1970x", 0},     // one character after the year, as asctime's line feed
        {"Thu Jan  1 00:00:00 1970xy", 1},    // two are too many
        {"Thu jan  1 00:00:00 1970", 1},      // names are written exactly
        {"thu Jan  1 00:00:00 1970", 1},
        {"Thursday Jan  1 00:00:00 1970", 1},
        {"Thu Jan  1 00:00:00", 1},
        {"Thu Jan  1 00:00 1970", 1},
        {"Thu Jan  1 00-00-00 1970", 1},
        {"Thu Jan  1 00:00:00 99999999999", 1},  // outside int
        {"Thu Jan  1 00:00:00 -2147483648", 1},  // the year less 1900 would not fit
        {"Thu Jan  1 00:00:00 +", 1},
        {"", 1},
        {"Thu", 1},
    };
    for (const Case &c : cases) {
        struct tm parts;
        EXPECT_EQ(Time_ParseText(&parts, c.text), c.result) << c.text;
    }
    struct tm parts;
    EXPECT_EQ(Time_ParseText(&parts, nullptr), 1);
}

TEST(Clock, FromTextGivesBackTheLocalTime) {
    for (time_t when : {time_t{1000000000}, time_t{1700000000}}) {
        char text[64];
        ASSERT_NE(Time_FormatLocal(text, sizeof(text), static_cast<double>(when)), nullptr);
        // The text names no zone, so it gives back the same instant only if both calls work in the
        // local one.
        EXPECT_EQ(Time_FromText(text), static_cast<double>(when)) << text;
    }
    // -1 marks an unreadable text. It cannot be mistaken for a formatted time, since the format
    // calls refuse negative seconds.
    EXPECT_EQ(Time_FromText("not a time"), -1);
}

TEST(Clock, WallClockAndWait) {
    double before = static_cast<double>(std::time(nullptr));
    double now = Time_WallClock();
    EXPECT_GE(now, before);
    EXPECT_EQ(now, static_cast<double>(static_cast<long long>(now)));  // whole seconds
    double start = Time_WallClock();
    double end = Time_WaitSeconds(1);
    // The wait returns a wall-clock time and not the seconds waited, hence the comparison with
    // start + 1 and with a later reading.
    EXPECT_GE(end, start + 1);
    EXPECT_GE(Time_WallClock(), end);
}

}  // namespace
