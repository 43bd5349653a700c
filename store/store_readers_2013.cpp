// 2013 folder and message readers.
#include "store/store_readers_2013.h"

#include <string>
#include <unordered_set>

#include "ese/edb_wanted_columns.h"
#include "platform/base/thread.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/dialog_report.h"
#include "store/folder_placement.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "util/value_text.h"

namespace {

// Each entry ties a column name to the global that receives its index in the table at hand. The
// g_ColFld globals are shared with the 2007 "Folders" map, so their values hold only for the table
// mapped last.
const ColumnMapEntry kFolderMap[] = {
    {u"FolderId", &g_ColFldQ6748, false},
    {u"ParentFolderId", &g_ColFldQ6764, false},
    {u"DisplayName", &g_ColFldS3001, false},
    {u"ContainerClass", &g_ColFldS3613, false},
};

// Every entry is flagged true, which puts its column in g_ScanColumns. ReadMessages2013 fetches
// records through the scan-column reader, so a column it is to read needs that flag here.
const ColumnMapEntry kMessageMap[] = {
    {u"MessageDocumentId", &g_ColDocMessageDocumentId, true},
    {u"FolderId", &g_ColDocFolderId, true},
    {u"MessageClass", &g_ColDocMessageClass, true},
    {u"SubobjectsBlob", &g_ColDocSubobjectsBlob, true},
    {u"DisplayTo", &g_ColDocDisplayTo, true},
    {u"HasAttachments", &g_ColDocHasAttachments, true},
    {u"DateReceived", &g_ColDocDateReceived, true},
    {u"DateSent", &g_ColDocDateSent, true},
    {u"RecipientList", &g_ColDocRecipientList, true},
    {u"NativeBody", &g_ColDocNativeBody, true},
};

// The root's parent: a 26-byte id of zeros.
const CString kZeroParentId(u'0', 52);

// A value whose text begins with "(0x" counts as no date and comes back empty. The caller relies
// on that emptiness to try its second date column.
CString DateText(edb_record_t* record, int column, edb_error_t** error) {
  CString text = RecordValueToText(record, column, error);
  if (text.Left(3) == u"(0x") text.Empty();
  return text;
}

}  // namespace

int ReadFolders2013(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error) {
  if (!table || table_name.IsEmpty()) return -1;
  g_CurrentMailboxKey.Empty();
  if (ApplyColumnMap(table, kFolderMap, std::size(kFolderMap), nullptr, false, true) != 1) return -1;
  int count = 0;
  // A failed count is treated as an empty table: the loop is skipped, the lists are still cleared
  // and the result is 1.
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  CyclingProgress progress;
  const bool private_store = g_StoreKind == u"private";
  CString mailbox_number, root_id;
  std::unordered_set<std::u16string> table_folder_ids;  // every folder of the table, shown or not
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    ProgressSet(dialog, progress.Next());
    edb_record_t* record = nullptr;
    edb_table_get_record(table, index, &record, error);
    FolderRecord folder;
    folder.folder_id_key = RecordValueToText(record, g_ColFldQ6748, error);
    folder.folder_id_list = folder.folder_id_key;
    folder.parent_id = RecordValueToText(record, g_ColFldQ6764, error);
    folder.display_name = RecordValueToString(record, g_ColFldS3001, error);
    folder.display_name.Replace(u"Public Folder", u"Public_Folder");
    folder.folder_kind = FolderKindFromContainerClass(RecordValueToString(record, g_ColFldS3613, error));
    if (record) edb_record_free(&record, nullptr);
    // In a private store the first record is taken as the root folder, so record order matters.
    // For table "Folder_12" the mailbox number becomes "12", and the root's id decides which later
    // folders are top-level. In other stores both texts stay empty.
    if (index == 0 && private_store) {
      mailbox_number = table_name;
      mailbox_number.Replace(u"Folder_", u"");
      root_id = folder.folder_id_key;
    }
    folder.mailbox_number = mailbox_number;
    // The id is noted before the "Restriction" folders are skipped. BuildFolderHierarchy can then
    // tell a child of a skipped folder, which stays out, from one whose parent is not in the
    // table, which is hung under the mailbox.
    table_folder_ids.insert(folder.folder_id_key.str());
    if (folder.display_name == u"Restriction") continue;

    FolderPlacementRule rule;
    // With a root id of X, a folder whose parent is X is top-level and any other goes by the
    // nested rule. The root's own parent is normally not X, so it falls under the nested rule too.
    rule.top_level = folder.parent_id == root_id;
    rule.hidden_if_top_level = folder.parent_id == kZeroParentId && folder.display_name.IsEmpty();
    // The root folder itself is the mailbox item: it is not placed again as
    // a folder whose parent is missing.
    rule.kept_if_nested = !folder.display_name.IsEmpty() && folder.folder_id_key != root_id;
    PlaceFolderRecord(dialog, folder, table_name, rule);
  }
  // The table name must be set before the call, because BuildFolderHierarchy reads it. The two
  // root lists and the records are its input, so they are cleared only afterwards, leaving nothing
  // for the next table to inherit.
  g_FolderTableName = table_name;
  BuildFolderHierarchy(dialog, table_folder_ids);
  g_RootFolderList.Clear();
  g_RootFolderRecords.Clear();
  g_FolderRecords.Clear();
  ProgressSet(dialog, 0);
  return 1;
}

int ReadMessages2013(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error) {
  // Emptied ahead of the argument check, so even a -1 return leaves no columns of an earlier table
  // behind.
  g_ScanColumns.RemoveAll();
  if (!table || table_name.IsEmpty()) return -1;
  if (ApplyColumnMap(table, kMessageMap, std::size(kMessageMap), &g_ScanColumns, true, true) != 1) return -1;
  // Must follow the mapping, since it is derived from the list that ApplyColumnMap has just
  // filled.
  g_ScanColumnsMax = LargestColumnIndex(g_ScanColumns);
  int count = 0;
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  CyclingProgress progress;
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    ProgressSet(dialog, progress.Next());
    edb_record_t* record = nullptr;
    edb_table_get_record_scan_columns(table, index, &record, error);
    MessageNode message;
    message.key = RecordValueToText(record, g_ColDocMessageDocumentId, error);
    message.item_kind = MapMessageClassToItemType(RecordValueToText(record, g_ColDocMessageClass, error), u"2013");
    // Key and class alone decide whether a record is kept: this one fixed key and classes that map
    // to no item kind are dropped before the other columns are converted.
    const bool keep = message.key != u"2a2a2a2a2a2a2a2a" && !message.item_kind.IsEmpty();
    if (keep) {
      message.folder_id = RecordValueToText(record, g_ColDocFolderId, error);
      message.subject_prefix = RecordValueToString(record, g_ColDocSubobjectsBlob, error);
      const CString display_to = RecordValueToString(record, g_ColDocDisplayTo, error);
      // The two columns are joined without a separator: "RE: " and "Budget" give "RE: Budget".
      message.subject = message.subject_prefix.IsEmpty() ? display_to : message.subject_prefix + display_to;
      message.has_attachments = RecordValueToString(record, g_ColDocHasAttachments, error);
      message.sender = RecordValueToString(record, g_ColDocRecipientList, error);
      message.date = DateText(record, g_ColDocDateReceived, error);
      // The sent date is used only if the received date is absent or unusable.
      if (message.date.IsEmpty()) message.date = DateText(record, g_ColDocDateSent, error);
    }
    // All values have been copied into the node by now, so the record can be freed before the node
    // is filtered and pushed.
    if (record) edb_record_free(&record, nullptr);
    if (!keep) continue;
    // A record with neither subject nor sender is left out, even if it has a date or an attachment
    // mark.
    if (message.subject_prefix.IsEmpty() && message.subject.IsEmpty() && message.sender.IsEmpty()) continue;
    message.source_table = table_name;
    PushMessageNode(g_MessageList, message);
  }
  ProgressSet(dialog, 0);
  return 1;
}

std::vector<const char16_t*> Folder2013ColumnNames() {
  std::vector<const char16_t*> names;
  for (const ColumnMapEntry& entry : kFolderMap) names.push_back(entry.name);
  return names;
}

std::vector<const char16_t*> Message2013ColumnNames() {
  std::vector<const char16_t*> names;
  for (const ColumnMapEntry& entry : kMessageMap) names.push_back(entry.name);
  return names;
}
