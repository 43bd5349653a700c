#include "platform/ui/richlogctrl.h"

#include <wx/textctrl.h>

#include "platform/ui/wxconv.h"

void CRichLogCtrl::AppendColored(const CString& text, COLORREF colour) {
  {
    std::lock_guard lock(m_lock);
    for (int i = 0; i < text.GetLength(); ++i) {
      const char16_t c = text[i];
      if (c == u'\r') {
        ++m_lineBreaks;
        m_lastWasCr = true;
        continue;
      }
      if (c == u'\n' && !m_lastWasCr) ++m_lineBreaks;
      m_lastWasCr = false;
    }
    m_runs.push_back({text, colour});
    m_text += text;
  }
  RequestViewSync(kSyncDerived);
}

int CRichLogCtrl::GetLineCount() const {
  std::lock_guard lock(m_lock);
  return m_lineBreaks + 1;
}

std::vector<CRichLogCtrl::Run> CRichLogCtrl::GetRuns(size_t first) const {
  std::lock_guard lock(m_lock);
  if (first >= m_runs.size()) return {};
  return std::vector<Run>(m_runs.begin() + static_cast<std::ptrdiff_t>(first), m_runs.end());
}

size_t CRichLogCtrl::GetRunCount() const {
  std::lock_guard lock(m_lock);
  return m_runs.size();
}

void CRichLogCtrl::Clear() {
  {
    std::lock_guard lock(m_lock);
    m_runs.clear();
    m_text.Empty();
    m_lineBreaks = 0;
    m_lastWasCr = false;
    m_viewReset = true;
  }
  RequestViewSync(kSyncDerived);
}

wxWindow* CRichLogCtrl::CreateViewWindow(wxWindow* parent_view) {
  const CRect r = GetModelRect();
  m_shownRuns = 0;
  return new wxTextCtrl(parent_view, wxID_ANY, wxString(), wxPoint(r.left, r.top), wxSize(r.Width(), r.Height()),
                        wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL | wxTE_DONTWRAP);
}

void CRichLogCtrl::ApplyViewSync(unsigned bits) {
  // The text is the model's pieces, appended below; the base would replace it.
  ApplyBaseSync(bits & ~kSyncText);
  if (!(bits & (kSyncDerived | kSyncText))) return;
  auto* edit = dynamic_cast<wxTextCtrl*>(GetViewWindow());
  if (!edit) return;
  std::vector<Run> pending;
  bool reset;
  {
    std::lock_guard lock(m_lock);
    reset = m_viewReset;
    m_viewReset = false;
    if (reset) m_shownRuns = 0;
    if (m_shownRuns < m_runs.size()) pending.assign(m_runs.begin() + static_cast<std::ptrdiff_t>(m_shownRuns), m_runs.end());
    m_shownRuns = m_runs.size();
  }
  if (reset) edit->Clear();
  if (pending.empty()) return;
  // Each piece goes in at the end as it is, with no Freeze/Thaw around the
  // batch: on GTK a thaw swaps the text buffer back and lays out the whole
  // log again, so every append would cost as much as the log is long.
  for (const Run& run : pending) {
    edit->SetDefaultStyle(wxTextAttr(tw_ui::ToWxColour(run.colour)));
    // The widget keeps lines by LF; a CR LF pair would show as two breaks.
    CString text = run.text;
    text.Replace(u"\r\n", u"\n");
    text.Replace(u"\r", u"\n");
    edit->AppendText(tw_ui::ToWx(text));
  }
  edit->ShowPosition(edit->GetLastPosition());
}
