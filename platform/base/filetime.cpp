// FILETIME arithmetic; see filetime.h.
#include "platform/base/filetime.h"

#include <chrono>
#include <ctime>

namespace {

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table unchecked; CalendarToFiletime tests the month
// before it calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days between 1601-01-01 and 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

}  // namespace

// Howard Hinnant's civil-from-days algorithm family.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the very end of its year and shifts no
  // later month. 2000-02-29 becomes year 1999, era 4, yoe 399, doy 365, doe 146096, and the result
  // is 11016.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are lowered first to get the floor: year -1
  // gives era -1 and yoe 399, never a negative yoe.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0 and February as 11. The unsigned sum with -3 wraps round to the right
  // small number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on an era's final
  // day: doe 146096 would otherwise give 146000 / 365 = 400, a year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they move on to the next calendar
  // year.
  y = static_cast<int>(yy + (m <= 2));
}

// `out` is left untouched when the value is refused.
bool FiletimeToCalendar(uint64_t filetime, CalendarTime& out) {
  // 0x7FFF35F4F06C7FFF is the last value Windows converts (30828-09-14).
  if (filetime > 0x7FFF35F4F06C7FFFull) return false;
  const uint64_t total_seconds = filetime / kFiletimeTicksPerSecond;
  const int64_t days_since_1601 = static_cast<int64_t>(total_seconds / 86400);
  const uint64_t second_of_day = total_seconds % 86400;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days_since_1601 - kDays1601To1970, y, m, d);
  out.year = y;
  out.month = m;
  out.day = d;
  out.hour = static_cast<int>(second_of_day / 3600);
  out.minute = static_cast<int>((second_of_day / 60) % 60);
  out.second = static_cast<int>(second_of_day % 60);
  out.ticks = static_cast<uint32_t>(filetime % kFiletimeTicksPerSecond);
  // 1601-01-01 was a Monday.
  out.day_of_week = static_cast<int>((days_since_1601 + 1) % 7);
  return true;
}

// `day_of_week` is ignored, and `filetime` is written only on success.
bool CalendarToFiletime(const CalendarTime& in, uint64_t& filetime) {
  if (in.year < 1601 || in.year > 30828 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.day > DaysInMonth(in.year, in.month) || in.hour < 0 || in.hour > 23 || in.minute < 0 ||
      in.minute > 59 || in.second < 0 || in.second > 59 || in.ticks >= kFiletimeTicksPerSecond)
    return false;
  const int64_t days = DaysFromCivil(in.year, static_cast<unsigned>(in.month), static_cast<unsigned>(in.day)) +
                       kDays1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + static_cast<uint64_t>(in.hour) * 3600 +
                           static_cast<uint64_t>(in.minute) * 60 + static_cast<uint64_t>(in.second);
  filetime = seconds * kFiletimeTicksPerSecond + in.ticks;
  return true;
}

// Rounds down on both sides of 1970, so the ticks within the second stay non-negative: one tick
// before 1970 gives second -1, not 0.
int64_t FiletimeToUnixSeconds(uint64_t filetime) {
  if (filetime >= kFiletimeUnixEpoch)
    return static_cast<int64_t>((filetime - kFiletimeUnixEpoch) / kFiletimeTicksPerSecond);
  // Round toward minus infinity before 1970.
  const uint64_t before = kFiletimeUnixEpoch - filetime;
  return -static_cast<int64_t>((before + kFiletimeTicksPerSecond - 1) / kFiletimeTicksPerSecond);
}

uint64_t UnixSecondsToFiletime(int64_t seconds) {
  const int64_t min_seconds = -static_cast<int64_t>(kFiletimeUnixEpoch / kFiletimeTicksPerSecond);
  // Times before 1601 have no FILETIME and become 0, that is 1601-01-01.
  if (seconds < min_seconds) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(kFiletimeUnixEpoch) + seconds * static_cast<int64_t>(kFiletimeTicksPerSecond));
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return FALSE;
  CalendarTime c;
  if (!FiletimeToCalendar(FiletimeToU64(*ft), c)) return FALSE;
  st->wYear = static_cast<WORD>(c.year);
  st->wMonth = static_cast<WORD>(c.month);
  st->wDay = static_cast<WORD>(c.day);
  st->wDayOfWeek = static_cast<WORD>(c.day_of_week);
  st->wHour = static_cast<WORD>(c.hour);
  st->wMinute = static_cast<WORD>(c.minute);
  st->wSecond = static_cast<WORD>(c.second);
  // Whole milliseconds only; the rest is cut off, not rounded: 9,999,999 ticks give 999.
  st->wMilliseconds = static_cast<WORD>(c.ticks / 10000);
  return TRUE;
}

// `wDayOfWeek` is not read, so a wrong weekday does not make the call fail.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft) return FALSE;
  CalendarTime c;
  c.year = st->wYear;
  c.month = st->wMonth;
  c.day = st->wDay;
  c.hour = st->wHour;
  c.minute = st->wMinute;
  c.second = st->wSecond;
  if (st->wMilliseconds > 999) return FALSE;
  c.ticks = static_cast<uint32_t>(st->wMilliseconds) * 10000;
  uint64_t v = 0;
  if (!CalendarToFiletime(c, v)) return FALSE;
  *ft = U64ToFiletime(v);
  return TRUE;
}

uint64_t CurrentFiletime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ticks_since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return kFiletimeUnixEpoch + static_cast<uint64_t>(ticks_since_1970);
}

// The UTC conversion comes first for its range check and its ticks within the second.
bool FiletimeToLocalCalendar(uint64_t filetime, CalendarTime& out) {
  CalendarTime utc;
  if (!FiletimeToCalendar(filetime, utc)) return false;
  const time_t t = static_cast<time_t>(FiletimeToUnixSeconds(filetime));
  struct tm local{};
  if (!localtime_r(&t, &local)) return false;
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  // localtime_r knows only whole seconds, so the fraction comes from the UTC time. The two fit
  // together before 1970 as well because FiletimeToUnixSeconds rounds down.
  out.ticks = utc.ticks;
  out.day_of_week = local.tm_wday;
  return true;
}

// Keeps the low 32 bits, so the count restarts at 0 after 2^32 milliseconds, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// The steady clock does not jump when the system time is set, but its starting point is
// unspecified: use differences, not the value as a date.
ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}
