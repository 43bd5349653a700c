// The shared tables of the single-table layout (Exchange 5.5 to 2007):
// "Mailbox" (read for every layout), "Folders", "Msg" and the attachment
// table. ScanStoreTable maps a table's columns, tells the wanted-column
// reader which to decode and hands each record to the table's handler,
// which fills g_MailboxList and the tree, g_FolderRecords2007,
// g_MsgTableList or g_AttachmentTableList.
//
// Runs on the scan thread; passes the pause gate once per record.
#pragma once
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/table_list.h"

// Runs ScanStoreTable on every listed table named `name` (exact). -1
// without a handle, else 1. The name length is not used.
int ScanTableByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, int name_length,
                    edb_error_t** error);

// Reads every record of one shared table. -1 for a missing table or name,
// else 1 (unreadable records are skipped by their handlers).
int ScanStoreTable(CMainDlgMembers* dialog, ExportHandle* handle, edb_table_t* table, const CString& table_name,
                   int name_length, edb_error_t** error);

// Record handlers (record number in g_CurrentRecordNumber). The mailbox and
// folder handlers give -1 for a missing record, the others skip it; else 1.
int ReadMailboxRecord(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);
int ReadFolderRecord2007(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);
int ReadAttachmentRecord2007(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);
int ReadMsgRecord2007(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);

// The column names each shared table's map knows (for the tests that check
// the fixtures against the code): "Mailbox", "Folders", "Msg", "Attachment".
std::vector<const char16_t*> SharedTableColumnNames(const CString& which);
