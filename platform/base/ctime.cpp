#include "platform/base/ctime.h"

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  const time_t t = mktime(&fields);
  t_ = t == static_cast<time_t>(-1) ? 0 : t;
}

CTime CTime::GetCurrentTime() { return CTime(time(nullptr)); }

struct tm CTime::Local() const {
  struct tm out{};
  localtime_r(&t_, &out);
  return out;
}

CString CTime::Format(LPCTSTR format) const {
  const struct tm local = Local();
  char buffer[512];
  const std::string f = CString(format).ToUtf8();
  const size_t n = strftime(buffer, sizeof buffer, f.c_str(), &local);
  return CString::FromUtf8(std::string_view(buffer, n));
}
