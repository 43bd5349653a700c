// CDateTimeCtrl: the date picker ("SysDateTimePick32"). The model holds the
// chosen day (a CTime at local midnight); the widget, when there is one, is
// a wx date picker that writes the user's choice back into the model.
#pragma once
#include "platform/base/ctime.h"
#include "platform/ui/wnd.h"

// GetTime's answers (Windows values).
constexpr DWORD GDT_ERROR = static_cast<DWORD>(-1);
constexpr DWORD GDT_VALID = 0;
constexpr DWORD GDT_NONE = 1;
// Styles of the template item (Windows values).
constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
constexpr DWORD DTS_RIGHTALIGN = 0x0020;

class CDateTimeCtrl : public CWnd {
 public:
  // Starts at today's date, as the Windows control does.
  CDateTimeCtrl();
  // The chosen day; GDT_VALID.
  DWORD GetTime(CTime& time) const;
  // Sets the day of `time` (its time of day is dropped). Returns TRUE.
  BOOL SetTime(const CTime& time);

 protected:
  wxWindow* CreateViewWindow(wxWindow* parent_view) override;
  void ApplyViewSync(unsigned bits) override;

 private:
  int m_year = 1970, m_month = 1, m_day = 1;
};
