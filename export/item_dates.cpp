/*
 * Turns date texts into OLE dates or mail header dates, and OLE dates back into text. Both
 * directions from text go through LocalFieldsOf, so a setter and a header get the same zone shift
 * and the same year limits. Results depend on the process's time zone; nothing is kept between
 * calls.
 */
#include "export/item_dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/base/dotnet/dotnet_datetime.h"
#include "platform/base/filetime.h"

namespace {

// OLE dates before the epoch keep a negative day part and a positive time
// fraction (-1.25 is 29 December 1899, 06:00).
DATE FieldsToOleDate(const dotnet::DateTimeFields& f) {
  const int64_t days = OleDayFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  const double fraction = (f.hour * 3600.0 + f.minute * 60.0 + f.second + f.millisecond / 1000.0) / 86400.0;
  // Day 0 takes the plus branch, so 30 December 1899 18:00 is 0.75, while 29 December 18:00 is day
  // -1 and becomes -1.75.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

dotnet::DateTimeFields OleDateToFields(DATE date) {
  double day_part = std::trunc(date);
  double fraction = std::fabs(date - day_part);
  // Rounded, not cut: 13:04:05 is 47045 seconds, and a double can hold its fraction a hair low,
  // which cutting would turn into 13:04:04.
  int64_t seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {  // rounding carried into the next day
    seconds -= 86400;
    day_part += date < 0 ? -1 : 1;
  }
  dotnet::DateTimeFields f;
  CivilFromOleDay(static_cast<int64_t>(day_part), f.year, f.month, f.day);
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>(seconds / 60 % 60);
  f.second = static_cast<int>(seconds % 60);
  return f;
}

std::optional<dotnet::DateTimeFields> LocalFieldsOf(const CString& text) {
  if (text.IsEmpty()) return std::nullopt;
  const auto parsed = dotnet::ParseDateTimeEnUs(text.str());
  if (!parsed) return std::nullopt;
  dotnet::DateTimeFields fields = parsed->fields;
  if (parsed->offset_minutes) fields = dotnet::UnixToLocalFields(dotnet::ParsedToUnixAsUtc(*parsed), fields.millisecond);
  // Checked after the zone shift, which can cross a year's end: 9999-12-31T23:30Z falls in year
  // 10000 one hour east of UTC.
  if (fields.year < 100 || fields.year > 9999) return std::nullopt;
  return fields;
}

}  // namespace

std::optional<DATE> ParseItemDate(const CString& text) {
  const auto fields = LocalFieldsOf(text);
  if (!fields) return std::nullopt;
  return FieldsToOleDate(*fields);
}

DATE OleDateOfDay(const CTime& day) {
  return static_cast<DATE>(
      OleDayFromCivil(day.GetYear(), static_cast<unsigned>(day.GetMonth()), static_cast<unsigned>(day.GetDay())));
}

CString FormatItemDate(DATE date) { return CString(dotnet::FormatDateTimeEnUs(OleDateToFields(date))); }

std::optional<std::string> ItemDateToRfc5322(const CString& text) {
  const auto fields = LocalFieldsOf(text);
  if (!fields) return std::nullopt;
  // The local wall time to an instant and back gives the zone's offset at
  // that instant (summer time included).
  struct tm local {};
  local.tm_year = fields->year - 1900;
  local.tm_mon = fields->month - 1;
  local.tm_mday = fields->day;
  local.tm_hour = fields->hour;
  local.tm_min = fields->minute;
  local.tm_sec = fields->second;
  // -1 lets mktime decide whether summer time applies; 0 would make it read a July time as
  // standard time, an hour off in a zone with summer time.
  local.tm_isdst = -1;
  const time_t instant = mktime(&local);
  struct tm back {};
  if (instant == static_cast<time_t>(-1) && local.tm_year != 69) return std::nullopt;
  localtime_r(&instant, &back);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long offset_minutes = back.tm_gmtoff / 60;
  // The sign is kept apart from the digits, since -210 / 60 and -210 % 60 are both negative: 3.5
  // hours west is tm_gmtoff -12600, magnitude 210, printed as -0330.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[back.tm_wday], back.tm_mday,
                kMonths[back.tm_mon], back.tm_year + 1900, back.tm_hour, back.tm_min, back.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return std::string(buf);
}
