// The item rows of the single-table layout: a folder's own "1-<id>" table
// read row by row into the item list, each row completed from the item's
// "Msg" record (sender and recipients from its transport headers) and its
// plain body kept in g_BodyTextCache for the previews.
//
// Runs on the folder-listing worker; passes the pause gate once per row.
#pragma once
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/table_list.h"

// The per-folder tables of a folder: every listed table whose lookup key
// equals the folder id upper-cased; none for an empty id (tables that are
// not per-folder tables have an empty key).
std::vector<const TableListNode*> FolderTables2007(const CString& folder_id);
// Blanks the preview pane and lists the folder's per-folder tables
// (FolderTables2007). -1 without a handle, else 1.
int ListFolderTable2007(CMainDlgMembers* dialog, ExportHandle* handle, const CString& folder_id, int id_length,
                        edb_error_t** error);
// Maps the table's summary columns and lists its rows. -1 for a missing table, else 1.
int ListMessageTable2007(CMainDlgMembers* dialog, edb_table_t* table, edb_error_t** error);
// One row (a scan-columns record of a per-folder table, freed here) into the
// list. -1 for a missing record, else 1.
int ReadMessageRow(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error);

// Maps a per-folder table's list columns into the g_ColHdr* globals (a
// column the table lacks reads as absent) and makes g_ScanColumns the
// mapped ones. -1 for a missing table or a column name that cannot be read
// (the table's rows are then not to be read), else 1.
int MapFolderRowColumns2007(edb_table_t* table);

// One row of a per-folder table as the list and the exports see it.
struct FolderRow2007 {
  CString key;                 // message id as hex text; "" when the row has none
  CString type;                // item type word, or the class itself
  CString sender;              // decided sender, "<" ">" as "[" "]", no double quotes
  CString subject;             // prefix + normalised subject
  CString normalized_subject;
  CString date;                // local date text, "" when the row has none
  CString attachment_flag;     // the "has attachments" text
  CString to, cc, bcc;         // from the transport headers or the recipients column
  int msg_record = -1;         // record in "Msg"; -1 when the index does not hold the key
  CString attachment_key;      // the "Msg" entry's attachment keys ("" when none)
  CString body_text;           // the row's own cached plain body ("" when none)
  int position = 0;            // the row's list position column
};
enum class FolderRowOutcome {
  kListed,             // a row to list and export
  kHidden,             // a hidden message class
  kNoSenderOrSubject,  // neither a sender nor a normalised subject
  kUnreadable,         // missing record, or a record that could not be released
};
// Reads one row (columns mapped by MapFolderRowColumns2007; the record is
// freed here) into `row`, completing it from the item's "Msg" record when
// the index holds the key (an empty key never matches). Leaves the header
// globals (g_HeaderFrom ...) and g_ItemRecordNumber / g_ItemAttachmentKey
// as the row set them. `row` holds what was read also when the outcome is
// not kListed (a hidden row stops after its key, type and body text).
FolderRowOutcome ReadFolderRow2007(edb_record_t* record, FolderRow2007* row, edb_error_t** error);

// The owner name of the last scanned mailbox whose owner name occurs in
// `sender` (plain substring test); "" when none does. An empty owner name
// matches no sender, and an empty sender matches no owner.
CString MailboxOwnerInSender(const CString& sender);

// The To text cleaned from the recipients column: "<" ">" as "[" "]", and
// a comma after ".com", ".net" or ".org" where an address ends (never inside
// a longer name such as "x.company"), no comma doubled or left before "@"
// or "]".
CString MarkAddressEnds(CString text);

std::vector<const char16_t*> FolderRow2007ColumnNames();
