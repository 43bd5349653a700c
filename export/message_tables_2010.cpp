/*
 * Builds the table names of a mailbox or public folder, has those tables read into the global
 * record lists, and groups the resulting nodes by id in hash maps. Loading comes first and
 * indexing second, because the maps hold pointers and text views into nodes that must already
 * exist. A flag in the index remembers whether its own load added the rows, and unloading takes
 * rows out of the shared lists only when it is set. Lookups touch nothing but the maps, so rows
 * added to the lists later are not seen by an index already built.
 */
#include "export/message_tables_2010.h"

#include <unordered_set>

#include "store/attachment_spool.h"
#include "store/store_readers_2010.h"
#include "store/table_list.h"

// A name without "Folders" in it comes back unchanged, so the header and body names would then be
// the same.
CString MailboxTableName2010(const CString& folder_table_name, const CString& folder_id, const CString& kind) {
  CString name = folder_table_name;
  // The id goes in before the replacement: "Folders" with id "1-1A2B" would otherwise give plain
  // "Body" for every folder.
  if (name == u"Folders") name = CString(u"Folders-") + folder_id;
  name.Replace(u"Folders", kind.GetString());
  return name;
}

MailboxMessageTables2010::MailboxMessageTables2010(const CString& header_table, const CString& body_table)
    : header_table_(header_table), body_table_(body_table) {
  for (const MessageNode& node : g_MessageList) {
    // Messages without a folder id are left out of the count too, so MessageCount can be lower
    // than the number of header rows.
    if (node.source_table != header_table_ || node.folder_id.IsEmpty()) continue;
    messages_by_folder_[node.folder_id.str()].push_back(&node);
    ++message_count_;
  }
  // Later nodes overwrite earlier ones: the last in list order wins, as a
  // front-to-back walk that keeps every match would leave it.
  for (const EmbeddedItemNode& node : g_EmbeddedItemList)
    if (node.table_name == body_table_ && !node.message_id.IsEmpty()) body_row_by_id_[node.message_id.str()] = &node;
  // The list holds the last row read first; each id's rows are kept in
  // record order.
  for (const AttachmentNode& node : g_AttachmentList) {
    if (node.table_name != body_table_ || node.message_id.IsEmpty()) continue;
    auto& rows = attachments_by_id_[node.message_id.str()];
    // Inserting in front reverses the list order: rows met as 3, 2, 1 end up as 1, 2, 3.
    rows.insert(rows.begin(), &node);
  }
}

const std::vector<const MessageNode*>& MailboxMessageTables2010::MessagesOfFolder(const CString& folder_id) const {
  // Static because the function returns a reference, which must outlive the call even when nothing
  // is found.
  static const std::vector<const MessageNode*> kNone;
  if (folder_id.IsEmpty()) return kNone;
  auto found = messages_by_folder_.find(folder_id.str());
  return found == messages_by_folder_.end() ? kNone : found->second;
}

const EmbeddedItemNode* MailboxMessageTables2010::BodyRowOf(const CString& item_key) const {
  if (item_key.IsEmpty()) return nullptr;
  auto found = body_row_by_id_.find(item_key.str());
  return found == body_row_by_id_.end() ? nullptr : found->second;
}

// Rows come grouped by key in the order of the text, with record order kept within a key. For the
// text's keys B, A, B the result is B's rows, then A's; the set stops the second B from adding its
// rows again.
std::vector<const AttachmentNode*> MailboxMessageTables2010::AttachmentsOf(const CString& attachment_key_text) const {
  std::vector<const AttachmentNode*> rows;
  std::unordered_set<const AttachmentNode*> seen;
  for (const CString& key : SplitAttachmentKeys(attachment_key_text)) {
    if (key.IsEmpty()) continue;
    auto found = attachments_by_id_.find(key.str());
    if (found == attachments_by_id_.end()) continue;
    for (const AttachmentNode* node : found->second)
      if (seen.insert(node).second) rows.push_back(node);
  }
  return rows;
}

bool MailboxTablesLoaded2010(const CString& folder_table_name, const CString& folder_id) {
  const CString header_table = MailboxTableName2010(folder_table_name, folder_id, u"MsgHeader");
  // Checking the header table alone is enough for both, since its name is recorded only after the
  // body table has been read as well.
  for (const ValueNode& node : g_LoadedMailboxList)
    if (node.value == header_table) return true;
  return false;
}

namespace {

// The export bar while a table loads: a range only above 100 rows; the
// position follows the header rows only.
TableReadProgress LoadingBar(const ProgressBarReport& bar, bool moves_position) {
  // The callbacks keep a reference to `bar`, so it must outlive the returned report.
  if (!bar) return {};
  TableReadProgress report;
  report.rows = [&bar](int count) {
    if (count > 100) bar(ProgressBarStep::Range(count));
  };
  report.row = [&bar, moves_position](int index) {
    bar(ProgressBarStep::Shown(u"Loading ", moves_position ? std::optional<int>(index) : std::nullopt));
  };
  return report;
}

}  // namespace

bool MessageTableReadable2010(ExportHandle* handle, const CString& name) {
  if (!handle) return true;  // nothing is read without a database, nothing is lost
  // A name that is not listed at all counts as readable; when several entries share the name, each
  // must open and give its count.
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    const EdbTablePtr table = OpenTableByIndex(handle, node.table_index);
    int count = 0;
    if (!table || edb_table_get_number_of_records(table.get(), &count, nullptr) != 1) return false;
  }
  return true;
}

MailboxMessageTables2010 LoadMailboxMessageTables2010(CMainDlgMembers* progress, ExportHandle* handle,
                                                      const CString& folder_table_name, const CString& folder_id,
                                                      const ProgressBarReport& export_bar) {
  const CString header_table = MailboxTableName2010(folder_table_name, folder_id, u"MsgHeader");
  const CString body_table = MailboxTableName2010(folder_table_name, folder_id, u"Body");
  // Without a handle, or with the tables already present, the index is built from what the lists
  // hold and the flag stays false.
  if (handle && !MailboxTablesLoaded2010(folder_table_name, folder_id)) {
    const TableReadProgress header_report = LoadingBar(export_bar, true);
    const TableReadProgress body_report = LoadingBar(export_bar, false);
    try {
      ReadMessageHeaders2010ByName(progress, handle, header_table, nullptr, &header_report);
      ReadBodyRowsByName(progress, handle, body_table, nullptr, &body_report);
    } catch (...) {
      // Half a mailbox is never left in the lists: the next load would add
      // every row read so far a second time.
      ForgetMessageTableRows(header_table, body_table);
      throw;
    }
    // Recorded only once both reads are through; any earlier, a failed load would pass for a
    // finished one and never be retried.
    AppendValueNode(g_LoadedMailboxList, header_table);
    MailboxMessageTables2010 tables(header_table, body_table);
    tables.loaded_the_tables_ = true;
    return tables;
  }
  return MailboxMessageTables2010(header_table, body_table);
}

void UnloadMailboxMessageTables2010(MailboxMessageTables2010& tables) {
  if (tables.loaded_the_tables_) {
    const CString& header_table = tables.header_table_;
    const CString& body_table = tables.body_table_;
    // From here until the maps are emptied their keys and pointers refer to removed nodes, so no
    // lookup may come in between.
    ForgetMessageTableRows(header_table, body_table);
    g_LoadedMailboxList.EraseIf([&](const ValueNode& node) { return node.value == header_table; });
    // Cleared so that a second call cannot take out rows that another index has loaded since.
    tables.loaded_the_tables_ = false;
  }
  tables.message_count_ = 0;
  // Swapped with empty maps, so that their buckets go too.
  decltype(tables.messages_by_folder_)().swap(tables.messages_by_folder_);
  decltype(tables.body_row_by_id_)().swap(tables.body_row_by_id_);
  decltype(tables.attachments_by_id_)().swap(tables.attachments_by_id_);
}
