// The item rows of the single-table layout: a folder's own "1-<id>" table
// read row by row into the item list, each row completed from the item's
// "Msg" record (sender and recipients from its transport headers) and its
// plain body kept in g_BodyTextCache for the previews.
//
// Runs on the folder-listing worker; passes the pause gate once per row.
#pragma once
#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/table_list.h"

// Blanks the preview pane and lists every per-folder table whose lookup key
// equals the folder id upper-cased. -1 without a handle, else 1.
int ListFolderTable2007(CMainDlgMembers* dialog, ExportHandle* handle, const CString& folder_id, int id_length,
                        edb_error_t** error);
// Maps the table's summary columns and lists its rows. -1 for a missing table, else 1.
int ListMessageTable2007(CMainDlgMembers* dialog, edb_table_t* table, edb_error_t** error);
// One row (a scan-columns record of a per-folder table, freed here) into the
// list. -1 for a missing record, else 1.
int ReadMessageRow(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);

// The To text cleaned from the recipients column: "<" ">" as "[" "]", and
// a comma after ".com", ".net" or ".org" where an address ends (never inside
// a longer name such as "x.company"), no comma doubled or left before "@"
// or "]".
CString MarkAddressEnds(CString text);

std::vector<const char16_t*> FolderRow2007ColumnNames();
