// The scan driver: start, tables and store kind, mailboxes, the layout's
// folder readers, and the two endings.
#include "store/scan_driver.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/ui/menu.h"
#include "res/layout_labels.h"
#include "store/damage_notice.h"
#include "store/dialog_report.h"
#include "store/folder_tree_2007.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/store_tables_2007.h"
#include "store/table_damage.h"
#include "store/table_list.h"
#include "util/string_functions.h"
#include "util/util_globals.h"

namespace {

const char16_t kPleaseWaitHtml[] =
    u"<div align=\"center\"><br><br><h1 >Please wait...</h1><br><h3>Scanning process started</h3><br></div>";
const char16_t kCompletedHtml[] = u"<div align=\"center\"><br><br><h1 >Analysis Completed ...</h1><br><br></div>";
const char16_t kUnableHtml[] =
    u"<div align=\"center\"><br><br><h1 >Unable to Recover Exchange Database</h1><br><br></div>";

const char16_t kFailureCaption[] = u"  Tarnwell Exchange Recovery                 ";

// `unreadable_tables`: catalog entries the enumeration had to skip. With
// them, and with every table the reader could read only in part (the
// catalog among them), the scan still succeeds with the rest, but the user
// is told that items may be missing.
void SuccessEnding(CMainDlgMembers* dialog, int unreadable_tables) {
  const std::vector<DamagedTable> damaged = ReadDamagedTables(g_ExportHandle);
  const int incomplete_tables = unreadable_tables + static_cast<int>(damaged.size());
  // A later listing tells only of damage this box has not counted.
  MarkDamageCounted(damaged);
  ReportStatus(dialog, u"Status: Analysis Completed ");
  // Enabled also after a partial enumeration: what was listed can be browsed.
  dialog->m_wndTree.EnableWindow(TRUE);
  ShowStatusPage(dialog, kCompletedHtml);
  // Browse and Save Mailbox come back once the scan's worker has ended.
  dialog->m_busy.SetDatabaseReady(true);
  g_LastScanEnding = ScanEnding::kSuccess;
  CString text = u"Analysis Completed successfully               ";
  if (incomplete_tables != 0) text = u"Analysis Completed: " + IncompleteTablesSentence(incomplete_tables);
  ShowDamageOrEndBox(text);
  ReportStatus(dialog, u"");
}

// `reason`, when given, is shown in a box of its own before the failure box.
void FailureEnding(CMainDlgMembers* dialog, const CString& reason = CString()) {
  ReportStatus(dialog, u"Unable to Recover Exchange Database ");
  // The pane must not go on saying that the scan has started.
  ShowStatusPage(dialog, kUnableHtml);
  g_LastScanEnding = ScanEnding::kFailure;
  if (!reason.IsEmpty()) MessageBox(nullptr, reason, kFailureCaption, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  MessageBox(nullptr, u"Unable to Recover Exchange Database               ", kFailureCaption,
             MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  // Browse comes back once the scan's worker has ended; Save Mailbox stays off.
  dialog->m_busy.SetDatabaseReady(false);
}

// Before a scan: nothing of the previous scan survives.
void DiscardPreviousScan(CMainDlgMembers* dialog) {
  ReleaseOpenDatabase();
  ForgetCountedDamage();
  g_TableList.Clear();
  g_MailboxList.Clear();
  g_FolderRecords2007.Clear();
  g_FolderList2007.Clear();
  g_MsgTableList.RemoveAll();
  g_AttachmentTableList.RemoveAll();
  g_LoadedMailboxList.Clear();
  FreeRecordLists();
  g_MsgDumpPath.Empty();
  g_AttDumpPath.Empty();
  g_CurrentMailboxKey.Empty();
  g_FolderTableName.Empty();
  for (HTREEITEM& slot : dialog->m_hLevelParent) slot = nullptr;
}

// A FIFO or a device would hang or mislead the reader: only regular files
// (or links to one) are opened.
bool IsRegularFile(const CString& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path.ToUtf8()), ec);
}

// Opens the file and lists its tables (status steps 1 and 2); decides the
// store kind. False when the database cannot be used at all.
bool OpenAndList(CMainDlgMembers* dialog, const CString& path, int* enumeration, int* unreadable_tables) {
  ReportStatus(dialog, u"Status: (Step 1/7) initialize Exchange EDB File (please wait..) ");
  ShowStatusPage(dialog, kPleaseWaitHtml);
  if (ExportHandleInitialize(&g_ExportHandle, nullptr) != 1) ReportStatus(dialog, u"Status: Unable to initialize Database ");
  if (!g_ExportHandle || !IsRegularFile(path) ||
      edb_file_open(g_ExportHandle->file, path.GetString(), EDB_OPEN_READ, nullptr) != 1) {
    return false;
  }
  g_AttachTableName = g_AttachCallbackTableName ? CString::FromAnsi(g_AttachCallbackTableName) : CString();
  uint32_t version = 0, revision = 0;
  if (edb_file_get_format_version(g_ExportHandle->file, &version, &revision, nullptr) == 1)
    g_FormatRevision = static_cast<int>(revision);

  *enumeration = EnumerateTables(g_ExportHandle, nullptr, unreadable_tables);
  if (*enumeration == -1) ReportStatus(dialog, u"Status: Unable to Recover Exchange Database ");
  // Nothing listed (no valid header, an unreadable or empty catalog): there
  // is nothing to recover, which is a failure, not an empty success.
  if (g_TableList.IsEmpty()) return false;
  dialog->m_wndTree.EnableWindow(FALSE);
  if (*enumeration == 1) ReportStatus(dialog, u"Status: (Step 2/7) Scan MsysObject table (please wait..) ");
  for (const TableListNode& node : g_TableList) {
    if (node.name == u"Mailbox") g_StoreKind = u"private";
    if (node.name == u"Msg" && g_FormatRevision > 16) g_FormatRevision = 15;
  }
  return true;
}

// Whether the listed tables include one that holds the messages of
// `layout`; "Mailbox" and "Folders" do not count, every layout has them. A
// file opened with the wrong layout has none, and its scan would otherwise
// "succeed" with mailboxes that show no folders.
bool HoldsMessageTablesOf(const CString& layout) {
  for (const TableListNode& node : g_TableList) {
    if (layout == u"2007" && node.name == u"Msg") return true;
    if (layout == u"2010" && node.name.Left(10) == u"MsgHeader-") return true;
    if (layout == u"2013" && node.name.Left(8) == u"Message_") return true;
  }
  return false;
}

// The open dialog's caption of a layout; empty for a value it does not offer.
CString LayoutLabel(const CString& layout) {
  if (layout == u"2007") return tw_res::kLayoutLabel2007;
  if (layout == u"2010") return tw_res::kLayoutLabel2010;
  if (layout == u"2013") return tw_res::kLayoutLabel2013;
  return CString();
}

void ReadMailboxes(CMainDlgMembers* dialog) {
  if (g_StoreKind == u"private") {
    ReportStatus(dialog, u"Status: (Step 3/7) Scan exchange store informations (please wait..) ");
    ScanTableByName(dialog, g_ExportHandle, u"Mailbox", 7, nullptr);
    return;
  }
  g_StoreKind = u"public";
  dialog->m_hMailboxItem = dialog->m_wndTree.InsertFolderItem(dialog->m_hRootItem, u"ExPublic Folder", nullptr);
  AppendMailboxNode(g_MailboxList, u"public_folder", u"public_folder", u"ExPublic Folder", u"ExPublic Folder",
                    dialog->m_hMailboxItem);
}

// The message and attachment indexes of the single-table layout (status
// step 5). The scan index in the work folder is best-effort: the tables are
// read whether or not it can be written (the program's folder is read-only
// on most installs).
void ReadMessageIndexes2007(CMainDlgMembers* dialog, const CString& path) {
  ReportStatus(dialog, u"Status : (Step 5/7) Extract mailbox email informations (please wait..) ");
  ScanTableByName(dialog, g_ExportHandle, u"Msg", 3, nullptr);
  ReportStatus(dialog, u"Status: (Step 5/7) Extract mailbox email attachment informations (please wait..) ");
  if (!g_AttachTableName.IsEmpty())
    ScanTableByName(dialog, g_ExportHandle, g_AttachTableName, g_AttachTableName.GetLength(), nullptr);
  if (g_WorkFolder.IsEmpty()) return;
  g_ScanIndexPath = PathJoin(g_WorkFolder, u"files.txt");
  if (FILE* index = std::fopen(g_ScanIndexPath.ToUtf8().c_str(), "ab")) {
    // One byte per character; the line ends CR CR LF as the text-mode write always made it.
    const CString line = path + u"," + g_MsgDumpPath + u"," + g_AttDumpPath + u",\r\r\n";
    const std::string bytes = line.ToUtf8();
    std::fwrite(bytes.data(), 1, bytes.size(), index);
    std::fclose(index);
  }
}

void ReadFolderTables2010(CMainDlgMembers* dialog) {
  ReportStatus(dialog, u"2010");
  for (const TableListNode& node : g_TableList) {
    std::vector<std::string> pieces;
    SplitString(pieces, node.name.ToUtf8(), "-");
    if (pieces[0] == "Folders") PushTableNameNode(g_FoldersTableNames, node.name);
  }
  for (const TableNameNode& name : g_FoldersTableNames) {
    if (name.table_name.IsEmpty()) continue;
    ReportStatus(dialog, CString(u"Status: Extract Exchange 2010 Folder Information.  ") + name.table_name);
    ReadFolders2010ByName(dialog, g_ExportHandle, name.table_name, nullptr);
  }
  ReportStatus(dialog, u"Status: Analysis Completed ");
}

void RunSteps(CMainDlgMembers* dialog, const CString& path) {
  g_StoreKind.Empty();
  dialog->m_busy.SetDatabaseReady(false);
  DiscardPreviousScan(dialog);
  int enumeration = 0, unreadable_tables = 0;
  if (!OpenAndList(dialog, path, &enumeration, &unreadable_tables)) {
    FailureEnding(dialog);
    return;
  }
  const CString label = LayoutLabel(g_ExchangeVersion);
  // Only a catalog read whole tells a file of another layout: when entries
  // of it were lost, the message tables may be among them, and the
  // mailboxes and folders that can be read are still recovered. Damage
  // that was only noted in the catalog (a checksum that disagrees) lost no
  // entry and is counted at the ending all the same.
  const bool catalog_whole = unreadable_tables == 0 && !CatalogLostEntries(g_ExportHandle);
  if (!label.IsEmpty() && catalog_whole && !HoldsMessageTablesOf(g_ExchangeVersion)) {
    FailureEnding(dialog, CString(u"This file has no tables of the layout ") + label +
                              u". Open it again with another layout.");
    return;
  }
  ReadMailboxes(dialog);
  if (g_ExchangeVersion == u"2013") {
    for (const MailboxNode& mailbox : g_MailboxList)
      ReadFolders2013ByName(dialog, g_ExportHandle, CString(u"Folder_") + mailbox.number, nullptr);
  } else if (g_ExchangeVersion == u"2007") {
    ReportStatus(dialog, u"Status: (Step 4/7) Rebuild mailbox folders informations (please wait..) ");
    ScanTableByName(dialog, g_ExportHandle, u"Folders", 7, nullptr);
    RebuildFolderTree2007(dialog);
    ReadMessageIndexes2007(dialog, path);
  } else if (g_ExchangeVersion == u"2010") {
    ReadFolderTables2010(dialog);
  }
  SuccessEnding(dialog, unreadable_tables);
}

}  // namespace

UINT ScanThreadProc(LPVOID dialog) {
  g_WorkerDlg = static_cast<CMainDlgMembers*>(dialog);
  const CString path = g_EdbPath;
  RunDatabaseScan(g_WorkerDlg, path);
  return 1;
}

int RunDatabaseScan(CMainDlgMembers* dialog, const CString& path) {
  g_LastScanEnding = ScanEnding::kNone;
  if (!dialog) return 1;
  try {
    RunSteps(dialog, path);
  } catch (const WorkerStopRequested&) {
    // A new database is being opened: no ending, the worker just ends.
    throw;
  } catch (...) {
    // Never leave the window disabled: the user can open another database.
    try {
      FailureEnding(dialog);
    } catch (...) {
    }
  }
  return 1;
}
