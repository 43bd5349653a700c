/*
 * Holds the storage behind the extern declarations of store_globals.h; until a scan runs, the
 * texts are empty and the last ending is kNone.
 */
#include "store/store_globals.h"

CString g_EdbPath;
CString g_EdbFileTitle;
CString g_WorkFolder;
CString g_ExeFolder;
CString g_StoreKind;
CMainDlgMembers* g_MainDlg = nullptr;
CMainDlgMembers* g_WorkerDlg = nullptr;
CString g_AttachTableName;
CString g_ScanIndexPath;
CString g_MsgDumpPath;
CString g_AttDumpPath;
int g_CurrentRecordNumber = 0;
CString g_CurrentMailboxKey;
CString g_FolderTableName;
CString g_ItemAttachmentKey;
std::atomic<ScanEnding> g_LastScanEnding{ScanEnding::kNone};
// Starts at -1 because 0 would already name a record.
int g_ItemRecordNumber = -1;
CString g_HeaderFrom, g_HeaderSubject, g_HeaderTo, g_HeaderCc, g_HeaderBcc;
CString g_ItemTo;
CString g_CurrentBodyText;
int g_CurrentFolderRow = 0;
