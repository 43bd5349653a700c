// The item list's context-menu commands "Export to EML" (32777) and
// "Export to PST,MSG,HTML,Attachment" (32778): each makes sure that a row
// is checked and runs its export dialog modally. The Windows program ran
// Outlook through the shell before the second dialog; here the PST, MSG
// and HTML outputs come from our own engine, so nothing is run.
#include <cstdlib>
#include <functional>
#include <string>

#include "app/EDBExportDlg.h"
#include "app/test_hooks.h"
#include "app/test_probe.h"
#include "export/files/export_eml_dialog.h"
#include "export/files/export_msg_dialog.h"
#include "platform/base/services.h"

namespace {

int CountCheckedRows(const CCheckListCtrl& list) {
  int checked = 0;
  // The count is asked afresh for every row: the list may change meanwhile.
  for (int row = 0; row < list.GetItemCount(); ++row) checked += list.GetCheck(row) ? 1 : 0;
  return checked;
}

// TARNWELL_TEST_EXPORT_ROW_DELAY_MS (window tests only): a pause after each
// exported row, so that a test sees the dialog while a run is under way.
int TestRowDelayMs() {
  const char* text = TestHookSetting("TARNWELL_TEST_EXPORT_ROW_DELAY_MS");
  const int ms = text ? std::atoi(text) : 0;
  return ms > 0 && ms <= 5000 ? ms : 0;
}

// The window report's extra line: how many rows of the main list the
// dialog would export.
std::function<void(std::string&)> CheckedRowsProbe(const CCheckListCtrl& list) {
  return [&list](std::string& out) { out += "export_rows\t" + std::to_string(CountCheckedRows(list)) + "\n"; };
}

bool AnyRowChecked(const CCheckListCtrl& list) {
  if (CountCheckedRows(list) > 0) return true;
  Services().MessageBox(u"Please select items to export", u"Tarnwell Exchange Recovery Tool",
                        MB_OK | MB_ICONQUESTION | MB_SYSTEMMODAL, nullptr);
  return false;
}

}  // namespace

void CEDBExportDlg::OnExportToEml() {
  if (m_busy.ListExportsWait()) return;  // disabled meanwhile; reached anyway, refused
  if (!AnyRowChecked(m_wndList)) return;
  BusyWork exporting(m_busy);
  CExport2EML dialog;
  dialog.SetMainDialog(this);
  dialog.SetRowDelayForTests(TestRowDelayMs());
  ProbeRegistration probe("export_eml", &dialog, CheckedRowsProbe(m_wndList));
  dialog.DoModal();
}

void CEDBExportDlg::OnExportToPstMsgHtml() {
  if (m_busy.ListExportsWait()) return;  // disabled meanwhile; reached anyway, refused
  if (!AnyRowChecked(m_wndList)) return;
  BusyWork exporting(m_busy);
  CExport2MSG dialog;
  dialog.SetMainDialog(this);
  dialog.SetRowDelayForTests(TestRowDelayMs());
  ProbeRegistration probe("export_msg", &dialog, CheckedRowsProbe(m_wndList));
  dialog.DoModal();
}
