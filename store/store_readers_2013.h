// The per-mailbox tables of the 2013 layout: "Folder_<number>" and
// "Message_<number>", with plain column names. They follow the 2010 readers
// step for step; the differences are in the .cpp.
#pragma once
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// One folder table (private stores only: a public store's tables add
// nothing). -1 for a missing table or name or an unreadable column name.
int ReadFolders2013(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error);
// One message table into g_MessageList (pushed). The sender comes from
// "RecipientList" only, whatever the column order.
int ReadMessages2013(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error);

std::vector<const char16_t*> Folder2013ColumnNames();
std::vector<const char16_t*> Message2013ColumnNames();
