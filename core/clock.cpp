// Core library: clock and calendar time
#include "core/clock.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/strings.h"

// Sleeps, reads the wall clock, and turns seconds since 1970 into asctime-style text and back.
// Formatting runs through FormatInto and CalendarText for both local time and UTC; the getters
// without a buffer argument each own a static one, so a result lasts until the same getter is
// called again. Parsing moves a TextReader over the text, then mktime takes the fields as local
// time. Both directions share the name tables, whose order must match tm_wday and tm_mon.
constexpr const char *week_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void Time_Sleep(int milliseconds) {
    // SDL_Delay takes an unsigned count, so -1 unchecked would become a sleep of about 49 days.
    SDL_Delay(milliseconds > 0 ? static_cast<Uint32>(milliseconds) : 0);
}

void Time_SleepInternal(int milliseconds) {
    SDL_Delay(milliseconds > 0 ? static_cast<Uint32>(milliseconds) : 0);
}

double Time_WallClock() {
    return static_cast<double>(std::time(nullptr));
}

// Rounds toward zero and pairs with Time_SecondsOfMinute: 125 splits into 2 and 5, -65 into -1 and
// -5.
int Time_Minutes(int seconds) {
    return seconds / 60;
}

int Time_SecondsOfMinute(int seconds) {
    return seconds % 60;
}

// asctime's text, line feed included, made here so that no year can overrun a buffer.
static bool CalendarText(char (&text)[64], double seconds, bool local) {
    if (!(seconds >= 0) || seconds >= 9.2e18)  // also NaN; beyond that time_t cannot hold it
        return false;
    time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    // The conversion returns null when the year does not fit tm_year, so a value that passed the
    // range check can still be refused.
    if (!(local ? localtime_r(&when, &parts) : gmtime_r(&when, &parts)))
        return false;
    // The year is widened before 1900 is added, since the sum could overflow an int.
    std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", week_days[parts.tm_wday],
                  months[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<long long>(parts.tm_year) + 1900);
    return true;
}

// Returns null and leaves buf untouched when the time cannot be converted; a size of 0 returns buf
// unwritten.
static char *FormatInto(char *buf, size_t size, double seconds, bool local) {
    char text[64];
    if (!CalendarText(text, seconds, local))
        return nullptr;
    if (size == 0)
        return buf;
    String_Copy(buf, text, size);
    size_t length = std::strlen(buf);
    if (length && buf[length - 1] == '\n')
        buf[length - 1] = 0;
    return buf;
}

char *Time_FormatLocal(char *buf, size_t size, double seconds) {
    return FormatInto(buf, size, seconds, true);
}

char *Time_FormatUTC(char *buf, size_t size, double seconds) {
    return FormatInto(buf, size, seconds, false);
}

// A four-digit year needs 24 characters, the line feed and the zero, exactly 26.
static char now_local_text[26], now_utc_text[26], local_text[26], utc_text[26];

char *Time_NowLocalText() {
    return Time_FormatLocal(now_local_text, sizeof(now_local_text), Time_WallClock());
}

char *Time_NowUTCText() {
    return Time_FormatUTC(now_utc_text, sizeof(now_utc_text), Time_WallClock());
}

char *Time_LocalText(double seconds) {
    return Time_FormatLocal(local_text, sizeof(local_text), seconds);
}

char *Time_UTCText(double seconds) {
    return Time_FormatUTC(utc_text, sizeof(utc_text), seconds);
}

// A small reader with scanf's rules for "%3s %3s %d %d:%d:%d %d", without its undefined overflow.
struct TextReader {
    const char *at;

    static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    void SkipSpace() {
        while (IsSpace(*at))
            at++;
    }
    // Takes at most three characters and leaves the rest: "Sunday" yields "Sun", then "day", which
    // fails as a month.
    bool Word(char (&word)[4]) {
        SkipSpace();
        size_t n = 0;
        while (n < 3 && *at && !IsSpace(*at))
            word[n++] = *at++;
        word[n] = 0;
        return n > 0;
    }
    bool Number(int &value) {
        SkipSpace();
        const char *digits = at;
        if (*digits == '+' || *digits == '-')
            digits++;
        // Without digits strtoll returns 0 and need not report an error, so the first digit is
        // checked here.
        if (*digits < '0' || *digits > '9')
            return false;
        // strtoll does not reset errno on success, so an old ERANGE would look like an overflow.
        errno = 0;
        char *end = nullptr;
        long long read = std::strtoll(at, &end, 10);
        if (errno == ERANGE || read < INT_MIN || read > INT_MAX)
            return false;
        value = static_cast<int>(read);
        at = end;
        return true;
    }
    // Skips no spaces, so "12 :30" fails, while "12: 30" passes because Number skips them.
    bool Literal(char c) {
        if (*at != c)
            return false;
        at++;
        return true;
    }
};

static int IndexOf(std::span<const char *const> names, const char *word) {
    for (size_t i = 0; i < names.size(); i++)
        if (std::strcmp(names[i], word) == 0)
            return static_cast<int>(i);
    return -1;
}

// Returns 0 on success and 1 on failure, writing out only after the checks have passed. Day and
// time are stored as read; given minute 75, mktime carries it into the hour.
int Time_ParseText(struct tm *out, const char *text) {
    if (!out || !text)
        return 1;
    TextReader reader{text};
    char day_name[4], month_name[4];
    int day, hour, minute, second, year;
    if (!reader.Word(day_name) || !reader.Word(month_name) || !reader.Number(day) || !reader.Number(hour) ||
        !reader.Literal(':') || !reader.Number(minute) || !reader.Literal(':') || !reader.Number(second) ||
        !reader.Number(year))
        return 1;
    if (std::strlen(reader.at) > 1)  // only asctime's line feed may follow the year
        return 1;
    int week_day = IndexOf(week_days, day_name);
    int month = IndexOf(months, month_name);
    // The lower bound on the year keeps the subtraction of 1900 below from overflowing.
    if (week_day < 0 || month < 0 || year < INT_MIN + 1900)
        return 1;
    std::memset(out, 0, sizeof(*out));
    out->tm_wday = week_day;
    out->tm_mon = month;
    out->tm_mday = day;
    out->tm_hour = hour;
    out->tm_min = minute;
    out->tm_sec = second;
    out->tm_year = year - 1900;
    out->tm_yday = 0;
    // A negative value makes mktime work out for itself whether daylight saving applies.
    out->tm_isdst = -1;
    return 0;
}

// Reverses Time_FormatLocal, not Time_FormatUTC. The result is -1 for unreadable text and also
// when mktime fails; mktime ignores the weekday, so a wrong but valid day name changes nothing.
double Time_FromText(const char *text) {
    struct tm parts;
    if (Time_ParseText(&parts, text) != 0)
        return -1;
    return static_cast<double>(std::mktime(&parts));
}

double Time_WaitSeconds(double seconds) {
    double start = Time_WallClock();
    // The clock moves in whole seconds, so a wait of 1.5 ends when the difference reaches 2, after
    // one to two real seconds.
    while (Time_WallClock() - start < seconds)
        Time_SleepInternal(1);
    return Time_WallClock();
}
