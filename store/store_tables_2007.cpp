// The shared-table scanner of the single-table layout and its handlers.
#include "store/store_tables_2007.h"

#include <cstdio>
#include <vector>

#include "ese/edb_wanted_columns.h"
#include "platform/base/paths.h"
#include "platform/base/thread.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/dialog_report.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "util/util_globals.h"
#include "util/value_text.h"

namespace {

// Two spellings of each column lead to the same global, so ReadMailboxRecord can use one index
// whichever naming the table has.
const ColumnMapEntry kMailboxMap[] = {
    {u"Q6764", &g_ColMbxQ6764, true},       {u"MailboxNumber", &g_ColMbxQ6764, true},
    {u"S6773", &g_ColMbxS6773, true},       {u"MailboxOwnerDisplayName", &g_ColMbxS6773, true},
    {u"S3001", &g_ColMbxS3001, true},       {u"DisplayName", &g_ColMbxS3001, true},
};

const ColumnMapEntry kFoldersMap[] = {
    {u"Q6748", &g_ColFldQ6748, true}, {u"Q6764", &g_ColFldQ6764, true}, {u"S3001", &g_ColFldS3001, true},
    {u"S3613", &g_ColFldS3613, true}, {u"S6707", &g_ColFldS6707, true},
};

const ColumnMapEntry kAttachmentMap[] = {
    {u"Q3f88", &g_ColAttQ3f88, true},
    {u"S3001", &g_ColAttS3001, true},
    {u"S3704", &g_ColAttS3704, true},
    {u"N3701", &g_ColAttN3701, true},
};

// Builds one entry from a bare column name: N1234 would become {u"N1234", &g_ColMsgN1234, false}.
// The false keeps these columns out of the list the scan decodes.
#define TW_MSG_2007_ENTRY(name) {u## #name, &g_ColMsg##name, false},
const ColumnMapEntry kMsgMap[] = {
    {u"N67b0", &g_ColScanN67b0, true},  // the message key, decoded by the scan
    {u"N67b0", &g_ColMsgN67b0, false},  // the same column for the previews
    {u"N67b3", &g_ColMsgN67b3, true},   // the message's attachment keys
    TW_MSG_COLUMNS_2007(TW_MSG_2007_ENTRY)};
#undef TW_MSG_2007_ENTRY

// An empty prefix matches nothing. This matters for g_AttachTableName: while it is empty, a plain
// prefix test would take every table for the attachment table. A name shorter than the prefix
// simply compares unequal.
bool StartsWith(const CString& text, const CString& prefix) {
  return !prefix.IsEmpty() && text.str().compare(0, prefix.str().size(), prefix.str()) == 0;
}

// The maps whose table test holds for this table name.
std::vector<ColumnMapEntry> MapsFor(const CString& table_name) {
  // The tests are independent and go by prefix, so a name may collect more than one map. A name
  // that fits none gives an empty list, and the scan then runs with no mapped columns.
  std::vector<ColumnMapEntry> entries;
  auto add = [&](const ColumnMapEntry* first, size_t count) { entries.insert(entries.end(), first, first + count); };
  if (StartsWith(table_name, u"Mailbox")) add(kMailboxMap, std::size(kMailboxMap));
  if (StartsWith(table_name, u"Folders")) add(kFoldersMap, std::size(kFoldersMap));
  if (StartsWith(table_name, g_AttachTableName)) add(kAttachmentMap, std::size(kAttachmentMap));
  if (StartsWith(table_name, u"Msg")) add(kMsgMap, std::size(kMsgMap));
  return entries;
}

// The empty file that the scan index names for this table (best-effort: the
// work folder may be missing or read-only). Table names are catalog values,
// so the name is made safe first.
FILE* CreateDumpFile(const CString& table_name) {
  if (g_WorkFolder.IsEmpty()) return nullptr;
  CString* slot = nullptr;
  CString file_name;
  if (StartsWith(table_name, u"Msg")) {
    slot = &g_MsgDumpPath;
    file_name = MakeSafeName(table_name, u"Msg") + u".txt";
  } else if (StartsWith(table_name, g_AttachTableName)) {
    slot = &g_AttDumpPath;
    file_name = u"Att.txt";
  } else {
    return nullptr;
  }
  *slot = PathJoin(g_WorkFolder, file_name);
  // The path global is set before the open, so it names the file even when the open fails. Mode
  // "wb" empties a file left from an earlier scan.
  return std::fopen(slot->ToUtf8().c_str(), "wb");
}

using RecordHandler = int (*)(CMainDlgMembers*, edb_record_t*, edb_error_t**);

// Handlers need the exact name, while maps and dump files go by prefix. A table called "Msg2"
// would have its columns mapped and its records walked, but nothing stored.
RecordHandler HandlerFor(const CString& table_name) {
  if (!g_AttachTableName.IsEmpty() && table_name == g_AttachTableName) return ReadAttachmentRecord2007;
  if (table_name == u"Msg") return ReadMsgRecord2007;
  if (table_name == u"Folders") return ReadFolderRecord2007;
  if (table_name == u"Mailbox") return ReadMailboxRecord;
  return nullptr;
}

}  // namespace

int ScanTableByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, int /*name_length*/,
                    edb_error_t** error) {
  if (!handle) return -1;
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    // Tables of these names were kept open by the enumeration; reopen one
    // that was not (a second table of the same name, say).
    EdbTablePtr table = node.table ? node.table : OpenTableByIndex(handle, node.table_index);
    // The local pointer keeps the table open for the whole scan. If reopening gave no table,
    // ScanStoreTable returns -1, which is ignored here so that further tables of the name are
    // still read.
    ScanStoreTable(dialog, handle, table.get(), node.name, node.name_size - 1, error);
  }
  return 1;
}

int ScanStoreTable(CMainDlgMembers* dialog, ExportHandle* /*handle*/, edb_table_t* table, const CString& table_name,
                   int /*name_length*/, edb_error_t** error) {
  if (!table || table_name.IsEmpty()) return -1;
  // The wanted-column list is global and belongs to one table at a time, so it is emptied,
  // refilled and measured before the first record is fetched.
  g_ScanColumns.RemoveAll();
  const std::vector<ColumnMapEntry> map = MapsFor(table_name);
  ApplyColumnMap(table, map.data(), map.size(), &g_ScanColumns, false, false);
  g_ScanColumnsMax = LargestColumnIndex(g_ScanColumns);

  FILE* dump = CreateDumpFile(table_name);
  int count = 0;
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  ProgressBegin(dialog, count, u"Scanning ");
  const RecordHandler handler = HandlerFor(table_name);
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    // Handlers take the record number from this global, so it must be set before they are called.
    // It counts from 0 while the bar counts from 1: three records are numbered 0 to 2 and move the
    // bar from 1 to 3.
    g_CurrentRecordNumber = index;
    ProgressSet(dialog, index + 1);
    if (index + 1 == count) ProgressText(dialog, u"Completed");
    edb_record_t* record = nullptr;
    edb_table_get_record_scan_columns(table, index, &record, error);
    // The handler is called even when no record could be fetched; each one checks for null itself.
    if (handler) handler(dialog, record, error);
    if (record) edb_record_free(&record, nullptr);
  }
  if (dump) std::fclose(dump);
  ProgressSet(dialog, 0);
  return 1;
}

int ReadMailboxRecord(CMainDlgMembers* dialog, edb_record_t* record, edb_error_t** error) {
  if (!record) return -1;
  CString number, second;
  // The mailbox id is kept in the forms that later lookups compare. For 2010 one column is
  // rendered in two ways, for 2013 both forms are the same text, and for other versions the second
  // stays empty.
  if (g_ExchangeVersion == u"2010") {
    number = Int64ValueToHex(record, g_ColMbxQ6764, 'b', error);
    second = ExchangeIdToText(record, g_ColMbxQ6764, 'b', error);
  } else if (g_ExchangeVersion == u"2013") {
    number = RecordValueToText(record, g_ColMbxQ6764, error);
    second = number;
  } else {
    number = Int64ValueToHex(record, g_ColMbxQ6764, 'b', error);
  }
  const CString owner = RecordValueToString(record, g_ColMbxS6773, error);
  CString display = RecordValueToString(record, g_ColMbxS3001, error);
  display.Replace(u",", u"_");
  HTREEITEM item = nullptr;
  // Without a dialog the mailbox is still listed, with a null tree item. With one, m_hMailboxItem
  // is left at the mailbox read last.
  if (dialog) {
    item = dialog->m_wndTree.InsertFolderItem(dialog->m_hRootItem, display, nullptr);
    dialog->m_hMailboxItem = item;
  }
  AppendMailboxNode(g_MailboxList, number, second, display, owner, item);
  return 1;
}

int ReadFolderRecord2007(CMainDlgMembers* /*dialog*/, edb_record_t* record, edb_error_t** error) {
  if (!record) return -1;
  const CString folder_id = Int64ValueToHex(record, g_ColFldQ6748, 'b', error);
  CString mailbox = Int64ValueToHex(record, g_ColFldQ6764, 'b', error);
  CString record_text;
  record_text.Format(u"%d", g_CurrentRecordNumber);
  CString display = RecordValueToString(record, g_ColFldS3001, error);
  // The record number keeps unnamed folders apart: record 7 becomes "Unknown7", and a missing path
  // "/Unknown7".
  if (display.IsEmpty()) display = CString(u"Unknown") + record_text;
  const CString kind = FolderKindFromContainerClass(RecordValueToString(record, g_ColFldS3613, error));

  CString path = RecordValueToString(record, g_ColFldS6707, error);
  if (path.IsEmpty()) path = CString(u"/Unknown") + record_text;
  path.Replace(u"/NON_IPM_SUBTREE", u"");
  CString path_key;
  // The subtree's own folder ("/NON_IPM_SUBTREE" alone) is at depth 0 and never shown.
  if (!path.IsEmpty() && path != u"/") {
    // Literal plus signs become spaces before the parts are joined with "+", so the path part
    // holds no separator of its own. "/A%2BB+C" turns into "/A-B C", followed by kind, record
    // number and folder id. "%2B" is replaced first, as a hyphen.
    path.Replace(u"%23", u"#");
    path.Replace(u"%2B", u"-");
    path.Replace(u"+", u" ");
    path_key = path + u"+" + kind + u"+" + record_text + u"+" + folder_id;
  }
  // Needs g_MailboxList filled beforehand: a folder that matches no mailbox is dropped. A
  // "public_folder" entry accepts every folder. Otherwise the numbers must be equal and longer
  // than two characters, so an empty id never matches an empty number.
  for (const MailboxNode& mailbox_node : g_MailboxList) {
    const bool public_store = mailbox_node.number == u"public_folder";
    if (!public_store && !(mailbox_node.number.GetLength() > 2 && mailbox_node.number == mailbox)) continue;
    if (public_store) mailbox = u"public_folder";
    AppendFolderRecord2007(g_FolderRecords2007, folder_id, mailbox, display, path_key);
  }
  return 1;
}

int ReadAttachmentRecord2007(CMainDlgMembers* /*dialog*/, edb_record_t* record, edb_error_t** error) {
  if (!record) return 1;
  const CString key = Int64ValueToHex(record, g_ColAttQ3f88, 'b', error);
  CString name = RecordValueToString(record, g_ColAttS3001, error);
  // The second name column is consulted only when the first is empty; if both are, the attachment
  // is stored without a name.
  if (name.IsEmpty()) name = RecordValueToString(record, g_ColAttS3704, error);
  // Replaces characters that Windows forbids in file names: "a/b:c.txt" becomes "a_b_c.txt".
  for (char16_t bad : std::u16string_view(u"\\/:?*<>|\"")) name.Replace(bad, u'_');
  AddAttachmentTable(key, g_CurrentRecordNumber, name);
  return 1;
}

int ReadMsgRecord2007(CMainDlgMembers* /*dialog*/, edb_record_t* record, edb_error_t** error) {
  if (!record) return 1;
  const CString key = Int64ValueToHex(record, g_ColScanN67b0, 'b', error);
  CString attachment_keys = RecordValueToStringHex(record, g_ColMsgN67b3, error);
  // Runs of eight f digits are cut from the hex text before it is stored, so a value made of
  // nothing else ends up empty.
  attachment_keys.Replace(u"ffffffff", u"");
  AddMsgTable(key, g_CurrentRecordNumber, attachment_keys);
  return 1;
}

// "Attachment" is a fixed word here, whereas the scan goes by g_AttachTableName. Names come in map
// order and may repeat, as "N67b0" does for "Msg"; an unknown word gives an empty list.
std::vector<const char16_t*> SharedTableColumnNames(const CString& which) {
  std::vector<const char16_t*> names;
  auto add = [&](const ColumnMapEntry* first, size_t count) {
    for (size_t i = 0; i < count; ++i) names.push_back(first[i].name);
  };
  if (which == u"Mailbox") add(kMailboxMap, std::size(kMailboxMap));
  if (which == u"Folders") add(kFoldersMap, std::size(kFoldersMap));
  if (which == u"Attachment") add(kAttachmentMap, std::size(kAttachmentMap));
  if (which == u"Msg") add(kMsgMap, std::size(kMsgMap));
  return names;
}
