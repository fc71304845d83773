// Core library: clock and calendar time
#pragma once

#include <cstddef>
#include <ctime>

// Sleeps; a negative time does not sleep.
void Time_Sleep(int milliseconds);
void Time_SleepInternal(int milliseconds);

// Calendar time: whole seconds since 1970-01-01 UTC.
double Time_WallClock();
int Time_Minutes(int seconds);
int Time_SecondsOfMinute(int seconds);

// Calendar text ("Thu Jan  1 00:00:00 1970") of a time into buf, cut to fit; null for a negative
// time or one the calendar cannot hold.
char *Time_FormatLocal(char *buf, size_t size, double seconds);
char *Time_FormatUTC(char *buf, size_t size, double seconds);
// The same in a static buffer of 26 bytes each.
char *Time_NowLocalText();
char *Time_NowUTCText();
char *Time_LocalText(double seconds);
char *Time_UTCText(double seconds);

// Reads calendar text back; 0 on success, 1 on failure.
int Time_ParseText(struct tm *out, const char *text);
// Seconds since 1970 of a calendar text taken as local time; -1 when it does not parse.
double Time_FromText(const char *text);
// Waits until the calendar clock has moved on by the given seconds; returns the time then.
double Time_WaitSeconds(double seconds);
