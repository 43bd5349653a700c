// The per-mailbox tables of the 2010 layout: "Folders-<id>" (folder tree),
// "MsgHeader-<id>" (the rows the item list shows) and "Body-<id>" (bodies,
// embedded items and attachments), and the by-name runners through which
// the scan and the folder listing reach them (the 2013 runners too).
//
// Readers take the main dialog (tree and progress bar) and give -1 for a
// missing table or name or, in the folder and header readers, an unreadable
// column name; else 1. They pass the pause gate once per record.
#pragma once
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/table_list.h"

// A header or body table read reported to other than the main window (the
// Save Mailbox loaders show it on their own dialog's bar): `rows` is told
// the table's row count before the first row, `row` each row's index
// before that row is read. Either may be empty.
struct TableReadProgress {
  std::function<void(int count)> rows;
  std::function<void(int index)> row;
};

// One folder table: top-level folders under their mailbox's tree item (and
// into g_FolderList / g_RootFolderList), nested ones through
// BuildFolderHierarchy.
int ReadFolders2010(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error);
// One header table into g_MessageList (pushed: the last record comes first).
int ReadMessageHeaders2010(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name,
                           edb_error_t** error, const TableReadProgress* report = nullptr);
// The embedded-item and attachment rows of one body table into
// g_EmbeddedItemList and g_AttachmentList (pushed).
int ReadBodyRows(CMainDlgMembers* dialog, edb_table_t* table, int table_index, const CString& table_name,
                 edb_error_t** error, const TableReadProgress* report = nullptr);

// Inserts the nested folders of the folder table just read (g_FolderRecords)
// below the top-level folders of g_RootFolderList, depth-first with children
// in record order, each into the tree and g_FolderList. A folder is placed
// at most once, so parent loops and duplicated ids end. A folder whose
// parent is no folder of the table (`table_folder_ids`: the key-form ids of
// every record read, shown or not), and a parent loop, hang under their
// mailbox's item with their subtrees; descendants of a folder the reader
// left out stay out. Uses g_FolderTableName. Returns 1.
int BuildFolderHierarchy(CMainDlgMembers* dialog, const std::unordered_set<std::u16string>& table_folder_ids);

// The runners: every listed table of that exact name, in catalog order,
// opened by its table index, read, released. -1 without a handle, else 1.
int ReadFolders2010ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error);
int ReadMessageHeaders2010ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name,
                                 edb_error_t** error, const TableReadProgress* report = nullptr);
int ReadBodyRowsByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error,
                       const TableReadProgress* report = nullptr);
int ReadFolders2013ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error);
int ReadMessages2013ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error);

// Tests only: called between two rows of every 2010 header and body table
// read, outside the body reader's per-row guard, with the table's name and
// the index of the row about to be read. What it throws ends the read there
// as a failure at that point would. The program sets none.
using TableRowHookForTests = std::function<void(const CString& table_name, int row_index)>;
void SetTableRowHookForTests(TableRowHookForTests hook);

// Column names the folder and header maps know (for the fixture tests).
std::vector<const char16_t*> Folder2010ColumnNames();
std::vector<const char16_t*> Header2010ColumnNames();
