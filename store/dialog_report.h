// How the store's workers report: the status line, the status pages in the
// browser pane, the text progress bar and the final message boxes, all
// through the main dialog's members (whose models are thread-safe), so
// the same code runs with and without a display.
#pragma once
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// Pane 3 of the status bar (the status line).
void ReportStatus(CMainDlgMembers* dialog, const CString& text);
// Makes `html` the status page: g_StatusHtml, a new page file in the current
// folder, and the browser pane navigated to it (a failure to show it is
// ignored).
void ShowStatusPage(CMainDlgMembers* dialog, const CString& html);

// Progress of a table read over `record_count` records: the range is set
// (32-bit) only above 100 records, as the readers always did.
void ProgressBegin(CMainDlgMembers* dialog, int record_count, const CString& text);
void ProgressSet(CMainDlgMembers* dialog, int position);
void ProgressText(CMainDlgMembers* dialog, const CString& text);

// The position counter the folder readers show: 0, 1, ..., 100, 1, ..., 100, 1, ...
class CyclingProgress {
 public:
  // The position to show now; advances the counter.
  int Next() {
    if (value_ > 100) value_ = 1;
    return value_++;
  }

 private:
  int value_ = 0;
};
