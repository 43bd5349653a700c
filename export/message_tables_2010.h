// The message tables of one 2010 mailbox as the exports read them: the
// mailbox's "MsgHeader-" and "Body-" tables loaded once into the store's
// record lists, then indexed once so that an export finds a folder's
// messages, an item's body row and an attachment's row by whole key
// without walking every message or node per folder or per item (a mailbox
// of 200,000 messages exports in time linear in its size).
//
// Keys are compared whole: an empty key or id finds nothing, and an item
// whose body row is missing has no record (never record 0, which is a
// real row of the Body table). The index holds only nodes of its own
// mailbox's tables, so a table of another mailbox is never used.
//
// Pointers handed out point into the store's record lists and stay valid
// until the next scan frees those lists (loading more mailboxes only adds
// nodes and leaves them in place) or UnloadMailboxMessageTables2010 takes
// the index's own tables out of them.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/progress_bar_step.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/record_lists.h"
#include "store/table_list.h"

// "Folders-1a4" with "Folders" replaced by `kind` ("MsgHeader", "Body").
// A public store's folder table "Folders" names its per-folder tables by
// the folder id: "Folders" + folder id "1-1A2B" gives "<kind>-1-1A2B".
CString MailboxTableName2010(const CString& folder_table_name, const CString& folder_id, const CString& kind);

class MailboxMessageTables2010 {
 public:
  // Indexes the nodes of the record lists that came from these two tables.
  MailboxMessageTables2010(const CString& header_table, const CString& body_table);

  const CString& HeaderTable() const { return header_table_; }
  const CString& BodyTable() const { return body_table_; }

  // The folder's messages in list order (the reverse of the header table's
  // record order, as the loader pushes each row in front). Empty for an
  // empty id.
  const std::vector<const MessageNode*>& MessagesOfFolder(const CString& folder_id) const;
  // The item's own body row; nullptr when there is none or the key is empty.
  // When two rows carry one id, the one the list holds last wins.
  const EmbeddedItemNode* BodyRowOf(const CString& item_key) const;
  // The attachment rows whose whole id is one of the whole keys of the
  // item's attachment-key text, in record order, each at most once.
  std::vector<const AttachmentNode*> AttachmentsOf(const CString& attachment_key_text) const;

  size_t MessageCount() const { return message_count_; }
  // True when LoadMailboxMessageTables2010 read the two tables for this
  // index: they were not in the record lists before.
  bool LoadedTheTables() const { return loaded_the_tables_; }

 private:
  friend MailboxMessageTables2010 LoadMailboxMessageTables2010(CMainDlgMembers*, ExportHandle*, const CString&,
                                                               const CString&, const ProgressBarReport&);
  friend void UnloadMailboxMessageTables2010(MailboxMessageTables2010& tables);

  bool loaded_the_tables_ = false;
  CString header_table_;
  CString body_table_;
  size_t message_count_ = 0;
  // Keyed by views of the nodes' own texts (the nodes never move), not by
  // copies: for a large mailbox the copies would cost as much as the keys.
  std::unordered_map<std::u16string_view, std::vector<const MessageNode*>> messages_by_folder_;
  std::unordered_map<std::u16string_view, const EmbeddedItemNode*> body_row_by_id_;
  std::unordered_map<std::u16string_view, std::vector<const AttachmentNode*>> attachments_by_id_;
};

// False when a listed table named `name` cannot be opened or cannot give
// its row count: nothing of it was read into the record lists, and the
// items it holds are lost (an export must fail them, not pass over them).
bool MessageTableReadable2010(ExportHandle* handle, const CString& name);

// Building the index walks the record lists once: build it once per
// mailbox (a public store: once per folder, whose tables are its own) and
// walk every folder of that mailbox with it.
//
// Loads the mailbox's two tables into the record lists unless its header
// table is already in g_LoadedMailboxList (read by the listing or an earlier
// export), records it there, and returns the index of the mailbox's tables.
// The tables are named by the folder's table ("Folders-1a4" gives
// "MsgHeader-1a4" and "Body-1a4"), so two mailboxes of one display name
// each load their own. Progress goes to `progress` (may be null), the main
// window's bar; `export_bar` (may be empty) is the bar of the export that
// loads: for a table of more than 100 rows the range 0 .. its rows (32-bit,
// so large tables do not wrap), then per row the text "Loading " and, while
// the header table is read, the row's index as position. No table handle
// is kept: every table read is released. A read that throws part-way
// passes the exception on and leaves no row of the two tables behind.
MailboxMessageTables2010 LoadMailboxMessageTables2010(CMainDlgMembers* progress, ExportHandle* handle,
                                                      const CString& folder_table_name, const CString& folder_id,
                                                      const ProgressBarReport& export_bar = {});
// True when the tables LoadMailboxMessageTables2010 would load for this
// folder are already in the record lists.
bool MailboxTablesLoaded2010(const CString& folder_table_name, const CString& folder_id);

// For an export done with a mailbox it loaded for itself (LoadedTheTables):
// takes the rows of the index's two tables out of g_MessageList,
// g_EmbeddedItemList and g_AttachmentList and its header table out of
// g_LoadedMailboxList, so a later listing or export reads them again, and
// empties the index, whose pointers would dangle. Without it every mailbox
// an export loads stays in memory until the next scan. An index of tables
// that were loaded before it (by the folder listing, whose item list and
// preview read them) is only emptied: those rows stay.
void UnloadMailboxMessageTables2010(MailboxMessageTables2010& tables);
