// System.DateTime as the program uses it, with the current culture fixed as
// en-US: parsing (DateTime.Parse), UTC to local time (DateTime.ToLocalTime,
// through the C library's time-zone rules, so TZ is respected) and the
// default text form, short date plus long time: "12/17/2026 1:04:05 PM".
//
// The parser reads what the program hands it: the value formatter's
// "Jan,02 2012 13:04:05", the culture's own "M/d/yyyy h:mm:ss tt" (so that a
// text written by ToString reads back), ISO 8601 "2012-01-02T13:04:05Z",
// RFC 5322 "Mon, 02 Jan 2012 13:04:05 +0100", and the usual mixtures of
// month names, numbers, AM/PM and zone marks. It does not reproduce every
// corner of .NET's lexer (other calendars, era names, "ddd"-only texts).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dotnet {

struct DateTimeFields {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct ParsedDateTime {
  DateTimeFields fields;
  // Minutes east of UTC when the text carried a zone ("Z", "GMT", "+01:00").
  std::optional<int> offset_minutes;
};

// DateTime.Parse with the en-US culture; nothing when .NET would throw a
// FormatException. A text with a time but no date takes today's local date.
std::optional<ParsedDateTime> ParseDateTimeEnUs(std::u16string_view text);

// DateTime.ToString() with the en-US culture: M/d/yyyy h:mm:ss tt.
std::u16string FormatDateTimeEnUs(const DateTimeFields& fields);

// Seconds since 1970-01-01 UTC of the parsed value: taken as UTC when it
// has no zone mark (as ToLocalTime takes an unspecified DateTime), else at
// its own offset.
int64_t ParsedToUnixAsUtc(const ParsedDateTime& parsed);
// The same, but a value without a zone mark is local time (mktime rules).
int64_t ParsedToUnixAsLocal(const ParsedDateTime& parsed);
// Local calendar fields of an instant (localtime_r, TZ respected).
DateTimeFields UnixToLocalFields(int64_t unix_seconds, int millisecond = 0);

// The bridge's ConvertDateUTCtoLocal: parse, take as UTC, convert to local
// time, format; the input itself when it does not parse; never throws.
std::u16string ConvertDateUtcToLocalText(std::u16string_view text);

}  // namespace dotnet
