// en-US date parsing and formatting, UTC to local through the C library.
#include "platform/base/dotnet/dotnet_datetime.h"

#include <ctime>
#include <string>
#include <vector>

namespace dotnet {
namespace {

struct Token {
  enum Kind { kNumber, kWord, kSep } kind;
  std::u16string text;  // word (lower-case ASCII) or separator character
  int value = 0;        // number
  int digits = 0;       // number of digits written
};

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::optional<std::vector<Token>> Tokenize(std::u16string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (IsAsciiDigit(c)) {
      Token t{Token::kNumber, u"", 0, 0};
      while (i < text.size() && IsAsciiDigit(text[i])) {
        if (t.digits >= 9) return std::nullopt;  // no field of a date is that long
        t.value = t.value * 10 + (text[i] - u'0');
        ++t.digits;
        ++i;
      }
      tokens.push_back(t);
    } else if (IsAsciiLetter(c)) {
      Token t{Token::kWord, u"", 0, 0};
      while (i < text.size() && IsAsciiLetter(text[i])) {
        char16_t l = text[i];
        if (l >= u'A' && l <= u'Z') l = static_cast<char16_t>(l - u'A' + u'a');
        t.text += l;
        ++i;
      }
      tokens.push_back(t);
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0) {
      ++i;  // blanks only separate
    } else if (c == u',' || c == u'/' || c == u'-' || c == u'.' || c == u':' || c == u'+') {
      tokens.push_back({Token::kSep, std::u16string(1, c), 0, 0});
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

int MonthFromWord(const std::u16string& w) {
  static const char16_t* const kFull[] = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                          u"july",    u"august",   u"september", u"october", u"november", u"december"};
  for (int m = 0; m < 12; ++m) {
    const std::u16string full(kFull[m]);
    if (w == full || (w.size() == 3 && full.compare(0, 3, w) == 0) || (m == 8 && w == u"sept")) return m + 1;
  }
  return 0;
}

bool IsDayName(const std::u16string& w) {
  static const char16_t* const kDays[] = {u"sunday", u"monday", u"tuesday", u"wednesday", u"thursday", u"friday", u"saturday"};
  for (const char16_t* d : kDays) {
    const std::u16string full(d);
    if (w == full || (w.size() == 3 && full.compare(0, 3, w) == 0)) return true;
  }
  return false;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// en-US two-digit years: 00-29 are 20xx, 30-99 are 19xx (TwoDigitYearMax 2029).
int ExpandYear(const Token& t) {
  if (t.digits <= 2) return t.value < 30 ? 2000 + t.value : 1900 + t.value;
  return t.value;
}

DateTimeFields Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  DateTimeFields f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  return f;
}

}  // namespace

std::optional<ParsedDateTime> ParseDateTimeEnUs(std::u16string_view text) {
  const auto tokens_opt = Tokenize(text);
  if (!tokens_opt || tokens_opt->empty()) return std::nullopt;
  const std::vector<Token>& t = *tokens_opt;

  ParsedDateTime out;
  int month_by_name = 0;
  std::vector<Token> date_numbers;
  bool have_time = false;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int ampm = 0;  // 1 AM, 2 PM

  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    if (k.kind == Token::kNumber) {
      // A time: h:mm[:ss[.fff]]
      if (i + 2 < t.size() && t[i + 1].kind == Token::kSep && t[i + 1].text == u":" && t[i + 2].kind == Token::kNumber) {
        if (have_time) return std::nullopt;
        have_time = true;
        hour = k.value;
        minute = t[i + 2].value;
        i += 2;
        if (i + 2 < t.size() && t[i + 1].kind == Token::kSep && t[i + 1].text == u":" && t[i + 2].kind == Token::kNumber) {
          second = t[i + 2].value;
          i += 2;
          if (i + 2 < t.size() && t[i + 1].kind == Token::kSep && t[i + 1].text == u"." && t[i + 2].kind == Token::kNumber) {
            int ms = t[i + 2].value;
            int d = t[i + 2].digits;
            while (d > 3) { ms /= 10; --d; }
            while (d < 3) { ms *= 10; ++d; }
            millisecond = ms;
            i += 2;
          }
        }
        continue;
      }
      date_numbers.push_back(k);
      continue;
    }
    if (k.kind == Token::kWord) {
      if (k.text == u"am" || k.text == u"a") { if (ampm) return std::nullopt; ampm = 1; continue; }
      if (k.text == u"pm" || k.text == u"p") { if (ampm) return std::nullopt; ampm = 2; continue; }
      if (k.text == u"t" && !have_time) continue;  // ISO 8601 date/time separator
      if (k.text == u"z" || k.text == u"gmt" || k.text == u"utc") {
        if (out.offset_minutes) return std::nullopt;
        out.offset_minutes = 0;
        // "GMT+01:00" style: an offset may follow.
        continue;
      }
      if (IsDayName(k.text)) continue;
      if (const int m = MonthFromWord(k.text)) {
        if (month_by_name) return std::nullopt;
        month_by_name = m;
        continue;
      }
      return std::nullopt;
    }
    // Separators: a '+' or a '-' after the time opens a zone offset.
    if (have_time && (k.text == u"+" || k.text == u"-") && i + 1 < t.size() && t[i + 1].kind == Token::kNumber) {
      const int sign = k.text == u"-" ? -1 : 1;
      int oh = 0, om = 0;
      const Token& n = t[i + 1];
      if (n.digits == 4) { oh = n.value / 100; om = n.value % 100; i += 1; }
      else if (n.digits <= 2) {
        oh = n.value;
        i += 1;
        if (i + 2 < t.size() && t[i + 1].kind == Token::kSep && t[i + 1].text == u":" && t[i + 2].kind == Token::kNumber) {
          om = t[i + 2].value;
          i += 2;
        }
      } else {
        return std::nullopt;
      }
      if (oh > 14 || om > 59) return std::nullopt;
      out.offset_minutes = out.offset_minutes.value_or(0) + sign * (oh * 60 + om);
      continue;
    }
    if (k.text == u":" || k.text == u"+") return std::nullopt;
  }

  DateTimeFields f;
  if (month_by_name) {
    f.month = month_by_name;
    if (date_numbers.size() == 2) {
      const Token& a = date_numbers[0];
      const Token& b = date_numbers[1];
      if (a.digits >= 3 || a.value > 31) { f.year = ExpandYear(a); f.day = b.value; }
      else { f.day = a.value; f.year = ExpandYear(b); }
    } else if (date_numbers.size() == 1) {
      const Token& a = date_numbers[0];
      if (a.digits >= 3 || a.value > 31) { f.year = ExpandYear(a); f.day = 1; }
      else { f.year = Today().year; f.day = a.value; }
    } else {
      return std::nullopt;
    }
  } else if (date_numbers.size() == 3) {
    const Token& a = date_numbers[0];
    if (a.digits >= 3 || a.value > 31) {  // y/M/d
      f.year = ExpandYear(a);
      f.month = date_numbers[1].value;
      f.day = date_numbers[2].value;
    } else {  // the en-US short date, M/d/y
      f.month = a.value;
      f.day = date_numbers[1].value;
      f.year = ExpandYear(date_numbers[2]);
    }
  } else if (date_numbers.size() == 2) {
    const Token& a = date_numbers[0];
    const Token& b = date_numbers[1];
    if (a.digits >= 3) { f.year = ExpandYear(a); f.month = b.value; f.day = 1; }
    else if (b.digits >= 3) { f.month = a.value; f.year = ExpandYear(b); f.day = 1; }
    else { f.month = a.value; f.day = b.value; f.year = Today().year; }
  } else if (date_numbers.empty() && have_time) {
    f = Today();
  } else {
    return std::nullopt;
  }

  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month))
    return std::nullopt;
  if (ampm) {
    if (!have_time || hour > 12) return std::nullopt;
    if (hour == 12) hour = 0;
    if (ampm == 2) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  f.millisecond = millisecond;
  out.fields = f;
  return out;
}

std::u16string FormatDateTimeEnUs(const DateTimeFields& f) {
  const int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", f.month, f.day, f.year, h12, f.minute, f.second,
                f.hour < 12 ? "AM" : "PM");
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

namespace {
std::tm ToTm(const DateTimeFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return tm;
}
}  // namespace

int64_t ParsedToUnixAsUtc(const ParsedDateTime& parsed) {
  std::tm tm = ToTm(parsed.fields);
  const int64_t t = static_cast<int64_t>(timegm(&tm));
  return t - static_cast<int64_t>(parsed.offset_minutes.value_or(0)) * 60;
}

int64_t ParsedToUnixAsLocal(const ParsedDateTime& parsed) {
  if (parsed.offset_minutes) return ParsedToUnixAsUtc(parsed);
  std::tm tm = ToTm(parsed.fields);
  return static_cast<int64_t>(mktime(&tm));
}

DateTimeFields UnixToLocalFields(int64_t unix_seconds, int millisecond) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTimeFields f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  f.millisecond = millisecond;
  return f;
}

std::u16string ConvertDateUtcToLocalText(std::u16string_view text) {
  if (text.empty()) return std::u16string();
  const auto parsed = ParseDateTimeEnUs(text);
  if (!parsed) return std::u16string(text);
  const DateTimeFields local = UnixToLocalFields(ParsedToUnixAsUtc(*parsed), parsed->fields.millisecond);
  // .NET clamps to its own range; a text we cannot show goes back unchanged.
  if (local.year < 1 || local.year > 9999) return std::u16string(text);
  return FormatDateTimeEnUs(local);
}

}  // namespace dotnet
