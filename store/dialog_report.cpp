/*
 * Passes the workers' reports to the main dialog's controls and does without them when the dialog
 * is null, though a status page is still stored and written.
 */
#include "store/dialog_report.h"

#include <mutex>

#include "util/status_page.h"

void ReportStatus(CMainDlgMembers* dialog, const CString& text) {
  if (dialog) dialog->SetStatusLine(text);
}

void ShowStatusPage(CMainDlgMembers* dialog, const CString& html) {
  {
    // Held for the assignment only, so the file write and the navigation do not block other users
    // of the mutex.
    std::lock_guard<std::mutex> hold(StatusPageMutex());
    g_StatusHtml = html;
  }
  const CString page = WriteStatusHtml(GetStatusPagePath(), html);
  if (dialog) dialog->m_wndBrowser.Navigate(page);
}

void ProgressBegin(CMainDlgMembers* dialog, int record_count, const CString& text) {
  if (!dialog) return;
  // At 100 records the earlier range stays; at 101 it becomes 0 to 101.
  if (record_count > 100) dialog->m_wndTextProgress.SetRange32(0, record_count);
  if (!text.IsEmpty()) dialog->m_wndTextProgress.SetWindowText(text);
}

void ProgressSet(CMainDlgMembers* dialog, int position) {
  if (dialog) dialog->m_wndTextProgress.SetPos(position);
}

void ProgressText(CMainDlgMembers* dialog, const CString& text) {
  if (dialog) dialog->m_wndTextProgress.SetWindowText(text);
}
