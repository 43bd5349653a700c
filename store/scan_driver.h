// The scan: turns an opened .edb file into the table list, the mailbox and
// folder lists, the folder tree and (single-table layout) the message and
// attachment indexes, in numbered status steps, and ends with the success
// or the failure ending (message box, buttons and menu enabled again). A
// file whose catalog was read whole and holds none of the chosen layout's
// message tables takes the failure ending and says so; catalog entries that
// cannot be read are skipped, and the success ending counts them with the
// tables the reader could read only in part.
//
// Runs on its worker thread and reports only through the dialog's members.
// The lists, open tables and g_ExportHandle it makes stay until the next
// scan starts, which first discards them.
#pragma once
#include "platform/base/CString.h"
#include "platform/base/wintypes.h"
#include "store/main_dialog_members.h"
#include "store/worker_busy_state.h"

// Thread procedure (AfxBeginThread): `dialog` is the CMainDlgMembers the
// scan reports to. Stores it in g_WorkerDlg, scans g_EdbPath, returns 1.
UINT ScanThreadProc(LPVOID dialog);

// The whole scan of `path` by g_ExchangeVersion. Always 1; which ending it
// took is left in g_LastScanEnding. An exception that escapes a step runs
// the failure ending; a stop request (a new database being opened) ends the
// scan without one.
int RunDatabaseScan(CMainDlgMembers* dialog, const CString& path);
