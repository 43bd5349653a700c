// The program's one FILETIME conversion: a count of 100-nanosecond ticks
// since 1601-01-01 00:00:00 UTC to a proleptic Gregorian calendar time and
// back. Used by value formatting, the test tools and the Outlook stand-in.
// Pure arithmetic: no time zones here (see LocalTime helpers below).
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/base/wintypes.h"

struct CalendarTime {
  int year = 1601;     // 1601 .. 30828
  int month = 1;       // 1 .. 12
  int day = 1;         // 1 .. 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t ticks = 0;  // 100 ns units within the second, 0 .. 9,999,999
  int day_of_week = 1; // 0 Sunday .. 6 Saturday
};

constexpr uint64_t kFiletimeTicksPerSecond = 10000000ull;
// Ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar, and
// back (any year, negative days before 1970).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);

// OLE automation dates (the DATE of COM) count days from 1899-12-30; the
// day of 1970-01-01 is 25569. The day numbers of y-m-d and back; a DATE's
// day is its integral part (truncated: -1.25 lies on day -1).
constexpr int64_t kOleDayOf1970 = 25569;
inline int64_t OleDayFromCivil(int64_t y, unsigned m, unsigned d) { return DaysFromCivil(y, m, d) + kOleDayOf1970; }
inline void CivilFromOleDay(int64_t ole_day, int& y, int& m, int& d) { CivilFromDays(ole_day - kOleDayOf1970, y, m, d); }

// Always succeeds for any 64-bit value whose year fits (up to 30828);
// returns false for values past 30828-09-14 (Windows' own limit).
bool FiletimeToCalendar(uint64_t filetime, CalendarTime& out);
// Fails (false) for a field out of range or a date before 1601.
bool CalendarToFiletime(const CalendarTime& in, uint64_t& filetime);

inline uint64_t FiletimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFiletime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Seconds since 1970 (may be negative) for a FILETIME, and back.
int64_t FiletimeToUnixSeconds(uint64_t filetime);
uint64_t UnixSecondsToFiletime(int64_t seconds);

// Win32-style helpers over the same arithmetic.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// The current time as a FILETIME (UTC).
uint64_t CurrentFiletime();

// Local wall-clock time of a UTC FILETIME through the C library's time
// zone rules (TZ respected). Returns false when the value is out of range.
bool FiletimeToLocalCalendar(uint64_t filetime, CalendarTime& out);
