// The wx views' parts of the buttons, combo boxes and progress bars (see
// ctrls.h): what each adds to the base sync.
#include "platform/ui/ctrls.h"

#include <algorithm>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

void CButton::ApplyButtonSync(unsigned bits) {
  ApplyBaseSync(bits);
  if (!(bits & kSyncDerived)) return;
  int check = GetCheck();
  wxWindow* w = GetViewWindow();
  // Both casts fail for any other kind of widget, which then gets the base sync alone. Every
  // non-zero check state shows as checked.
  if (auto* box = dynamic_cast<wxCheckBox*>(w)) box->SetValue(check != 0);
  if (auto* radio = dynamic_cast<wxRadioButton*>(w)) radio->SetValue(check != 0);
}

void CComboBox::ApplyComboSync(unsigned bits) {
  // The text bit is held back from the base sync; what the choice shows follows from its items and
  // selection, set below.
  ApplyBaseSync(bits & ~kSyncText);
  if (!(bits & kSyncDerived)) return;
  auto* choice = dynamic_cast<wxChoice*>(GetViewWindow());
  if (!choice) return;
  std::vector<CString> items;
  int cur;
  {
    std::lock_guard lock(m_lock);
    // Copied so that the widget is filled without holding m_lock.
    items = m_items;
    cur = m_cur;
  }
  choice->Clear();
  for (const CString& s : items) choice->Append(tw_ui::ToWx(s));
  // Must follow the refill, since Clear drops the selection; -1 selects nothing.
  choice->SetSelection(cur);
}

void CProgressCtrl::ApplyProgressSync(unsigned bits) {
  ApplyBaseSync(bits);
  auto* gauge = dynamic_cast<wxGauge*>(GetViewWindow());
  if (!gauge || !(bits & kSyncDerived)) return;
  int lower, upper, pos;
  {
    std::lock_guard lock(m_lock);
    lower = m_lower;
    upper = m_upper;
    pos = m_pos;
  }
  // A wxGauge counts from 0, so the range is shifted: 50..150 at position 75 becomes a span of 100
  // and a value of 25. An empty range still gets a span of 1.
  int span = std::max(1, upper - lower);
  gauge->SetRange(span);
  gauge->SetValue(std::min(span, std::max(0, pos - lower)));
}
