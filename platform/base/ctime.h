// CTime: a point in time in whole seconds (local time for its fields), as
// MFC's CTime over time_t.
#pragma once
#include <ctime>

#include "platform/base/CString.h"

class CTime {
 public:
  CTime() = default;
  explicit CTime(time_t t) : t_(t) {}
  // Local time fields; a field out of range gives the epoch.
  CTime(int year, int month, int day, int hour, int minute, int second);
  static CTime GetCurrentTime();
  time_t GetTime() const { return t_; }
  int GetYear() const { return Local().tm_year + 1900; }
  int GetMonth() const { return Local().tm_mon + 1; }
  int GetDay() const { return Local().tm_mday; }
  int GetHour() const { return Local().tm_hour; }
  int GetMinute() const { return Local().tm_min; }
  int GetSecond() const { return Local().tm_sec; }
  int GetDayOfWeek() const { return Local().tm_wday + 1; }  // 1 = Sunday
  // strftime over the local time (format in UTF-16).
  CString Format(LPCTSTR format) const;
  friend bool operator<(const CTime& a, const CTime& b) { return a.t_ < b.t_; }
  friend bool operator>(const CTime& a, const CTime& b) { return a.t_ > b.t_; }
  friend bool operator<=(const CTime& a, const CTime& b) { return a.t_ <= b.t_; }
  friend bool operator>=(const CTime& a, const CTime& b) { return a.t_ >= b.t_; }
  friend bool operator==(const CTime& a, const CTime& b) { return a.t_ == b.t_; }

 private:
  struct tm Local() const;
  time_t t_ = 0;
};
