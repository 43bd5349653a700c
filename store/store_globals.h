// Process-wide state of the store: the database of the run and its folders,
// the store kind the scan decided, the dialogs the workers report to, and
// the working texts the readers share.
//
// One writer at a time: the open dialog fills the paths before a scan
// starts; the scan, the folder listing, the previews and the exports run one
// after another. WorkerBusyState (store/worker_busy_state.h) enforces that:
// while one runs, the commands that would start another are disabled and
// refused.
#pragma once
#include <atomic>

#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// ---- the run (filled by the open dialog) ----
extern CString g_EdbPath;       // the database file
extern CString g_EdbFileTitle;  // its file name without the extension
extern CString g_WorkFolder;    // the program's folder + the file title (may be empty)
extern CString g_ExeFolder;     // the program's folder

// ---- decided by the scan ----
extern CString g_StoreKind;     // "", then "private" or "public"

// The main dialog (the exporters) and the dialog of the running worker.
extern CMainDlgMembers* g_MainDlg;
extern CMainDlgMembers* g_WorkerDlg;

// The 2003/2007 attachment table's name (from the catalog's callback entry).
extern CString g_AttachTableName;
// The scan index in the work folder and the two files it lists.
extern CString g_ScanIndexPath;
extern CString g_MsgDumpPath;
extern CString g_AttDumpPath;
// The record the 2003/2007 table scanner is handling (0-based).
extern int g_CurrentRecordNumber;
// The mailbox name and folder table the 2010/2013 folder readers work on.
extern CString g_CurrentMailboxKey;
extern CString g_FolderTableName;
// The attachment keys of the item last looked up by FindMessageRecordNumber.
extern CString g_ItemAttachmentKey;

// Which ending the last scan took (for the headless runs and the tests; the
// program itself shows it in a message box).
enum class ScanEnding { kNone, kSuccess, kFailure };
extern std::atomic<ScanEnding> g_LastScanEnding;

// ---- the 2003/2007 item rows (the listing writes them per row) ----
extern int g_ItemRecordNumber;     // "Msg" record of the row's item, -1 when its key is not listed
extern CString g_HeaderFrom, g_HeaderSubject, g_HeaderTo, g_HeaderCc, g_HeaderBcc;
extern CString g_ItemTo;
extern CString g_CurrentBodyText;
extern int g_CurrentFolderRow;
