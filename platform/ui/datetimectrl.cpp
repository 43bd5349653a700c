/*
 * Keeps a chosen day as year, month and day under m_lock and mirrors it in a wx date picker.
 * SetTime changes the model and requests a sync, which ApplyViewSync carries out on the widget; a
 * choice by the user goes the other way, through the handler bound in CreateViewWindow.
 */
#include "platform/ui/datetimectrl.h"

#include <wx/datectrl.h>
#include <wx/dateevt.h>

CDateTimeCtrl::CDateTimeCtrl() {
  m_className = u"SysDateTimePick32";
  const CTime now = CTime::GetCurrentTime();
  m_year = now.GetYear();
  m_month = now.GetMonth();
  m_day = now.GetDay();
}

DWORD CDateTimeCtrl::GetTime(CTime& time) const {
  int year, month, day;
  {
    std::lock_guard lock(m_lock);
    year = m_year;
    month = m_month;
    day = m_day;
  }
  time = CTime(year, month, day, 0, 0, 0);
  return GDT_VALID;
}

BOOL CDateTimeCtrl::SetTime(const CTime& time) {
  {
    std::lock_guard lock(m_lock);
    m_year = time.GetYear();
    m_month = time.GetMonth();
    m_day = time.GetDay();
  }
  RequestViewSync(kSyncDerived);
  return TRUE;
}

wxWindow* CDateTimeCtrl::CreateViewWindow(wxWindow* parent_view) {
  const CRect r = GetModelRect();
  auto* picker = new wxDatePickerCtrl(parent_view, wxID_ANY, wxDefaultDateTime, wxPoint(r.left, r.top),
                                      wxSize(r.Width(), r.Height()), wxDP_DROPDOWN | wxDP_SHOWCENTURY);
  picker->Bind(wxEVT_DATE_CHANGED, [this](wxDateEvent& event) {
    const wxDateTime chosen = event.GetDate();
    // An invalid date leaves the last chosen day in the model.
    if (!chosen.IsValid()) return;
    std::lock_guard lock(m_lock);
    m_year = chosen.GetYear();
    // wx counts months from 0, the model from 1: January arrives as 0 and is stored as 1.
    // ApplyViewSync subtracts it again.
    m_month = static_cast<int>(chosen.GetMonth()) + 1;
    m_day = chosen.GetDay();
  });
  return picker;
}

void CDateTimeCtrl::ApplyViewSync(unsigned bits) {
  ApplyBaseSync(bits & ~kSyncText);
  // A text change also just sets the date again.
  if (!(bits & (kSyncDerived | kSyncText))) return;
  auto* picker = dynamic_cast<wxDatePickerCtrl*>(GetViewWindow());
  if (!picker) return;
  int year, month, day;
  {
    std::lock_guard lock(m_lock);
    year = m_year;
    month = m_month;
    day = m_day;
  }
  picker->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1),
                              year));
}
