// 2010 folder, header and body readers; the nested-folder placement shared
// with the 2013 folder reader; the by-name runners.
#include "store/store_readers_2010.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ese/edb_wanted_columns.h"
#include "platform/base/thread.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/dialog_report.h"
#include "store/folder_placement.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2013.h"
#include "util/value_text.h"

namespace {

// Ties each folder column name to the global from which ReadFolders2010 takes the column number.
// Folder2010ColumnNames returns the names of this same table, so an entry changed here changes
// both.
const ColumnMapEntry kFolderMap[] = {
    {u"Q6748", &g_ColFldQ6748, false}, {u"Q6749", &g_ColFldQ6749, false}, {u"Q6764", &g_ColFldQ6764, false},
    {u"S3001", &g_ColFldS3001, false}, {u"S3613", &g_ColFldS3613, false},
};

const ColumnMapEntry kHeaderMap[] = {
    {u"Q6748", &g_ColHdrQ6748, true}, {u"N67b0", &g_ColHdrN67b0, true}, {u"Se1d", &g_ColHdrSe1d, true},
    {u"S3d", &g_ColHdrS3d, true},     {u"S70", &g_ColHdrS70, true},     {u"S1a", &g_ColHdrS1a, true},
    {u"Be1b", &g_ColHdrBe1b, true},   {u"Te06", &g_ColHdrTe06, true},   {u"T3007", &g_ColHdrT3007, true},
    {u"T39", &g_ColHdrT39, true},     {u"S42", &g_ColHdrS42, true},
};

// Compares with one value only: "public" and a kind that is still empty both count as not private.
bool IsPrivateStore() { return g_StoreKind == u"private"; }

// The text of a date column, or empty when the conversion gives a text that starts with "(0x".
// Turning that text into an empty one lets ReadMessageHeaders2010 go on to its next date column
// with a plain IsEmpty test.
CString DateText(edb_record_t* record, int column, edb_error_t** error) {
  CString text = FiletimeValueToLocalText(record, column, 'l', error);
  if (text.Left(3) == u"(0x") text.Empty();
  return text;
}

// Runs `reader` on every listed table named `name`, each opened afresh.
template <class Reader>
int RunByName(ExportHandle* handle, const CString& name, Reader&& reader) {
  // Only a null handle gives -1. The result is 1 even when no listed table has the name or when
  // the reader itself returned -1, because the reader's result is not passed on.
  if (!handle) return -1;
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    // The table belongs to this pass of the loop and the reader only borrows the pointer, so a
    // reader must not keep it after it returns.
    EdbTablePtr table = OpenTableByIndex(handle, node.table_index);
    reader(table.get(), node.table_index, node.name);
  }
  return 1;
}

TableRowHookForTests g_TableRowHook;

void PassTableRowHook(const CString& table_name, int row_index) {
  if (g_TableRowHook) g_TableRowHook(table_name, row_index);
}

// Both the report and its callback are optional, so the readers can call this helper and ReportRow
// without testing either.
void ReportRows(const TableReadProgress* report, int count) {
  if (report && report->rows) report->rows(count);
}

void ReportRow(const TableReadProgress* report, int index) {
  if (report && report->row) report->row(index);
}

}  // namespace

// ---------------------------------------------------------------- folders

int ReadFolders2010(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name, edb_error_t** error) {
  if (!table || table_name.IsEmpty()) return -1;
  g_CurrentMailboxKey.Empty();
  // A table whose columns cannot be mapped is refused here, before a row is read or a folder list
  // is changed.
  if (ApplyColumnMap(table, kFolderMap, std::size(kFolderMap), nullptr, false, true) != 1) return -1;
  int count = 0;
  // A failed count is handled as a table without rows: the loop is skipped, the lists are still
  // cleared below and the result is 1.
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  CyclingProgress progress;
  const bool private_store = IsPrivateStore();
  std::unordered_set<std::u16string> table_folder_ids;  // every folder of the table, shown or not
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    ProgressSet(dialog, progress.Next());
    edb_record_t* record = nullptr;
    edb_table_get_record(table, index, &record, error);
    FolderRecord folder;
    // Two forms of the same id are kept. The key is hexadecimal like parent_id, so children can be
    // matched to parents by text. The list form goes into the FolderNode and, in a store that is
    // not private, comes from ExchangeIdToText, just as ReadMessageHeaders2010 forms the folder id
    // of a message.
    folder.folder_id_key = Int64ValueToHex(record, g_ColFldQ6748, 'b', error);
    folder.folder_id_list = private_store ? folder.folder_id_key : ExchangeIdToText(record, g_ColFldQ6748, 'b', error);
    folder.parent_id = Int64ValueToHex(record, g_ColFldQ6749, 'b', error);
    // Outside a private store there is one mailbox for all folders, and this text is the one
    // ReadMailboxes gave its node.
    folder.mailbox_number = private_store ? Int64ValueToHex(record, g_ColFldQ6764, 'b', error) : CString(u"public_folder");
    folder.display_name = RecordValueToString(record, g_ColFldS3001, error);
    folder.display_name.Replace(u"Public Folder", u"Public_Folder");
    folder.folder_kind = FolderKindFromContainerClass(RecordValueToString(record, g_ColFldS3613, error));
    if (record) edb_record_free(&record, nullptr);
    // Must come before the "Restriction" test. A child of a skipped folder then still finds its
    // parent id in this set, and ShownFrom keeps it hidden; without the entry the child would pass
    // for an orphan and appear under the mailbox.
    table_folder_ids.insert(folder.folder_id_key.str());
    if (folder.display_name == u"Restriction") continue;

    FolderPlacementRule rule;
    // A folder is top-level when its parent is the mailbox itself or "0". With the mailbox number
    // "public_folder" only the "0" case can apply, since parent_id is a hexadecimal text.
    rule.top_level = folder.parent_id == folder.mailbox_number || folder.parent_id == u"0";
    rule.hidden_if_top_level = folder.display_name.IsEmpty();
    rule.needs_mailbox_item = true;
    rule.kept_if_nested = !folder.display_name.IsEmpty();
    PlaceFolderRecord(dialog, folder, table_name, rule);
  }
  // Has to be set before the hierarchy is built, because FolderPlacement::Insert copies it into
  // every FolderNode it appends.
  g_FolderTableName = table_name;
  BuildFolderHierarchy(dialog, table_folder_ids);
  // These lists serve one table only. They are cleared after the placement, which walks them and
  // holds pointers to their records, and before the next table, whose folder ids must not mix with
  // these. g_FolderList keeps the result.
  g_RootFolderList.Clear();
  g_RootFolderRecords.Clear();
  g_FolderRecords.Clear();
  ProgressSet(dialog, 0);
  return 1;
}

namespace {

// The nested folders of g_FolderRecords placed in the tree: below the
// top-level folders first, then what they did not reach.
class FolderPlacement {
 public:
  // Groups the records by parent id and keeps pointers into g_FolderRecords, so that list must not
  // be changed while this object lives.
  explicit FolderPlacement(CMainDlgMembers* dialog) : dialog_(dialog) {
    for (FolderRecord& record : g_FolderRecords) children_[record.parent_id.str()].push_back(&record);
  }

  // Depth-first below one folder, in record order, without recursion (a
  // chain of folders can be as deep as the table is long): each frame walks
  // one child list. A folder already placed is passed over.
  void PlaceSubtree(const CString& parent_id, HTREEITEM parent_item) {
    // Example: the start folder has children B and D, and B has child C. B is inserted and its
    // list pushed, C is inserted and pushes nothing, B's used-up frame is popped, then D follows.
    // The tree gets B, C, D.
    std::vector<Frame> stack;
    PushChildren(stack, parent_id, parent_item);
    while (!stack.empty()) {
      PassPausePoint();
      Frame& frame = stack.back();
      if (frame.next >= frame.list->size()) {
        stack.pop_back();
        continue;
      }
      // The index moves on before the child's own list is pushed, since the push may move the
      // frames and the reference could not be used afterwards. When this frame is on top again it
      // goes on with the next child.
      FolderRecord& child = *(*frame.list)[frame.next++];
      // This also ends parent loops: of two folders that name each other as parent, each is
      // inserted once. A folder that names itself is not entered a second time either.
      if (placed_.count(&child)) continue;
      // Insert sets child.tree_item, which the push below hands on as the parent item of the
      // grandchildren, so the two calls cannot change places.
      Insert(child, frame.item);
      PushChildren(stack, child.folder_id_key, child.tree_item);  // invalidates `frame`
    }
  }

  // What no top-level folder reached. Walking up from such a folder ends in
  // one of three ways: at a folder whose parent is no folder of the table (an
  // orphan: it is shown under its mailbox, its subtree below it), at a folder
  // already on the walk (a parent loop: the loop is shown from that folder,
  // under the mailbox), or at a folder the reader left out on purpose (no
  // name, "Restriction", a top-level folder not inserted): its descendants
  // stay hidden with it.
  void PlaceUnreached(const std::unordered_set<std::u16string>& table_folder_ids) {
    // When several records share an id, emplace keeps the first, so a walk upwards has one
    // definite parent for each id.
    std::unordered_map<std::u16string, FolderRecord*> first_with_id;
    for (FolderRecord& record : g_FolderRecords) first_with_id.emplace(record.folder_id_key.str(), &record);
    for (FolderRecord& record : g_FolderRecords) {
      // Tested anew for each record, because the subtree placed for an earlier one may have taken
      // in this one as well.
      if (placed_.count(&record)) continue;
      FolderRecord* shown_from = ShownFrom(record, first_with_id, table_folder_ids);
      // Without a mailbox item there is nothing in the tree to hang the folder on, so it is left
      // out.
      if (!shown_from || placed_.count(shown_from) || !shown_from->mailbox_item) continue;
      Insert(*shown_from, shown_from->mailbox_item);
      PlaceSubtree(shown_from->folder_id_key, shown_from->tree_item);
    }
  }

 private:
  // One level of the walk: a child list inside children_, the index of the next child to handle,
  // and the tree item under which the children of this list go. The list pointer holds because
  // children_ is not changed after the constructor.
  struct Frame {
    const std::vector<FolderRecord*>* list;
    size_t next;
    HTREEITEM item;
  };

  // Uses find, not the index operator, so a folder without children adds no entry to the map and
  // no frame to the stack.
  void PushChildren(std::vector<Frame>& stack, const CString& id, HTREEITEM item) {
    auto found = children_.find(id.str());
    if (found != children_.end()) stack.push_back(Frame{&found->second, 0, item});
  }

  // Places one record: marks it, creates its tree item and appends its row to g_FolderList. It
  // does not look whether the record is already placed; callers test that first, or the folder
  // would show twice.
  void Insert(FolderRecord& record, HTREEITEM parent_item) {
    placed_.insert(&record);
    record.tree_item = dialog_->m_wndTree.InsertFolderItem(parent_item, record.display_name, record.folder_kind);
    AppendFolderNode(g_FolderList, FolderNode{record.folder_id_list, record.parent_id, record.mailbox_number,
                                              record.mailbox_name, g_FolderTableName, record.display_name,
                                              record.folder_kind, record.tree_item});
  }

  // The folder an unreached one is shown from (see PlaceUnreached), or null
  // when it stays hidden or its walk meets a placed folder.
  FolderRecord* ShownFrom(FolderRecord& record,
                          const std::unordered_map<std::u16string, FolderRecord*>& first_with_id,
                          const std::unordered_set<std::u16string>& table_folder_ids) const {
    std::unordered_set<const FolderRecord*> walked;
    FolderRecord* current = &record;
    // Each pass adds a folder not yet walked or returns, so the walk ends even when the parents
    // form a loop.
    while (!placed_.count(current)) {
      walked.insert(current);
      // Asks for the ids of the whole table, not only those of the kept records. If the table has
      // no folder 99, a folder with parent 99 is an orphan and is shown. If 12 is a skipped
      // "Restriction" folder, a child of 12 passes this test and is hidden by the lookup below.
      if (!table_folder_ids.count(current->parent_id.str())) return current;
      auto parent = first_with_id.find(current->parent_id.str());
      if (parent == first_with_id.end()) return nullptr;
      // Example: folder 5 has parent 6, 6 has parent 7 and 7 has parent 6. The walk from 5 goes to
      // 6 and 7 and meets 6 again, so 6 is returned; it goes under the mailbox, with 5 and 7 below
      // it.
      if (walked.count(parent->second)) return parent->second;
      current = parent->second;
    }
    return nullptr;
  }

  CMainDlgMembers* dialog_;
  // Children of each parent id, in record order.
  std::unordered_map<std::u16string, std::vector<FolderRecord*>> children_;
  // Holds record addresses, not ids, so two records with the same folder id are placed
  // independently of each other.
  std::unordered_set<const FolderRecord*> placed_;
};

}  // namespace

int BuildFolderHierarchy(CMainDlgMembers* dialog, const std::unordered_set<std::u16string>& table_folder_ids) {
  if (!dialog) return 1;
  FolderPlacement placement(dialog);
  // The top-level folders go first, so that PlaceUnreached has only the leftovers to explain.
  // Their own tree items must exist by now, as they become the parents here.
  for (const FolderNode& root : g_RootFolderList) placement.PlaceSubtree(root.folder_id, root.tree_item);
  placement.PlaceUnreached(table_folder_ids);
  return 1;
}

// ---------------------------------------------------------------- headers

int ReadMessageHeaders2010(CMainDlgMembers* dialog, edb_table_t* table, const CString& table_name,
                           edb_error_t** error, const TableReadProgress* report) {
  // Emptied even before the arguments are tested, so a refused call leaves no columns of an
  // earlier table behind.
  g_ScanColumns.RemoveAll();
  if (!table || table_name.IsEmpty()) return -1;
  if (ApplyColumnMap(table, kHeaderMap, std::size(kHeaderMap), &g_ScanColumns, true, true) != 1) return -1;
  // Derived from the list that ApplyColumnMap has just filled, so it has to follow that call and
  // precede the first row.
  g_ScanColumnsMax = LargestColumnIndex(g_ScanColumns);
  int count = 0;
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  ProgressBegin(dialog, count, CString());
  ReportRows(report, count);
  const bool private_store = IsPrivateStore();
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    PassTableRowHook(table_name, index);
    ProgressSet(dialog, index);
    ReportRow(report, index);
    edb_record_t* record = nullptr;
    edb_table_get_record_scan_columns(table, index, &record, error);
    MessageNode message;
    message.key = Int64ValueToHex(record, g_ColHdrN67b0, 'b', error);
    // A row with this key is dropped before its other columns are decoded. The record is a plain
    // pointer without an owner, so each early continue has to free it first.
    if (message.key == u"2a2a2a2a2a2a2a2a") {
      if (record) edb_record_free(&record, nullptr);
      continue;
    }
    // The same choice of form as for folder_id_list in ReadFolders2010; the two must stay alike
    // for a message to match its folder.
    message.folder_id = private_store ? Int64ValueToHex(record, g_ColHdrQ6748, 'b', error)
                                      : ExchangeIdToText(record, g_ColHdrQ6748, 'b', error);
    message.item_kind = MapMessageClassToItemType(RecordValueToString(record, g_ColHdrS1a, error), u"2010");
    // A message class that maps to no item type drops the row.
    if (message.item_kind.IsEmpty()) {
      if (record) edb_record_free(&record, nullptr);
      continue;
    }
    message.sender = RecordValueToString(record, g_ColHdrS42, error);
    const CString normalized = RecordValueToString(record, g_ColHdrSe1d, error);
    message.subject_prefix = RecordValueToString(record, g_ColHdrS3d, error);
    message.topic = RecordValueToString(record, g_ColHdrS70, error);
    message.has_attachments = RecordValueToString(record, g_ColHdrBe1b, error);
    // Prefix "RE: " and "Budget" give "RE: Budget"; without a prefix "Budget" stands alone. The
    // topic steps in only when the joined text is empty.
    message.subject = message.subject_prefix.IsEmpty() ? normalized : message.subject_prefix + normalized;
    if (message.subject.IsEmpty()) message.subject = message.topic;
    // The three date columns are tried in this order and the first that gives a text wins; if none
    // does, the message is kept with an empty date.
    message.date = DateText(record, g_ColHdrTe06, error);
    if (message.date.IsEmpty()) message.date = DateText(record, g_ColHdrT3007, error);
    if (message.date.IsEmpty()) message.date = DateText(record, g_ColHdrT39, error);
    if (record) edb_record_free(&record, nullptr);
    // By now the topic has filled an empty subject, so this drops rows with no subject text and no
    // sender, even if they have a date or an attachment mark.
    if (message.topic.IsEmpty() && message.subject_prefix.IsEmpty() && message.subject.IsEmpty() &&
        message.sender.IsEmpty()) {
      continue;
    }
    message.source_table = table_name;
    PushMessageNode(g_MessageList, message);
  }
  ProgressSet(dialog, 0);
  return 1;
}

// ---------------------------------------------------------------- bodies

int ReadBodyRows(CMainDlgMembers* dialog, edb_table_t* table, int table_index, const CString& table_name,
                 edb_error_t** error, const TableReadProgress* report) {
  if (!table || table_name.IsEmpty()) return -1;
  g_ScanColumns.RemoveAll();
  MapMessageColumns(table, error);
  g_ScanColumnsMax = LargestColumnIndex(g_ScanColumns);
  int count = 0;
  if (edb_table_get_number_of_records(table, &count, error) != 1) count = 0;
  ProgressBegin(dialog, count, CString());
  ReportRows(report, count);
  for (int index = 0; index < count; ++index) {
    PassPausePoint();
    // Stands outside the try block, so an exception thrown by the hook ends the whole read and
    // does not count as a damaged row.
    PassTableRowHook(table_name, index);
    // Declared outside the try block so that the stop handler and the free at the end of the pass
    // can both reach it.
    edb_record_t* record = nullptr;
    try {
      ProgressSet(dialog, index);
      ReportRow(report, index);
      edb_table_get_record_scan_columns(table, index, &record, error);
      const CString message_id = Int64ValueToHex(record, g_ColMsgN65f9, 'b', error);
      const CString method = RecordValueToString(record, g_ColMsgL3705, error);
      // Only the text "0" makes the row an embedded item. Every other value, an empty one
      // included, goes the attachment way.
      if (method == u"0") {
        const CString embedded_key = RecordValueToStringHex(record, g_ColMsgN67b3, error);
        // A row without a message id cannot be tied to a message and is not listed. The row index
        // and table index are stored so that the row can be found again.
        if (!message_id.IsEmpty())
          PushEmbeddedItemNode(g_EmbeddedItemList, message_id, embedded_key, index, table_name, table_index);
      } else {
        CString file_name = RecordValueToString(record, g_ColMsgS3001, error);
        if (file_name.IsEmpty()) file_name = RecordValueToString(record, g_ColMsgS3707, error);
        // An attachment without a name is kept: it is saved under a fallback name.
        if (!message_id.IsEmpty())
          PushAttachmentNode(g_AttachmentList, message_id, file_name, index, table_name, table_index, g_ColAttN3701);
      }
    } catch (const WorkerStopRequested&) {
      // A stop ends the read; only a damaged row is passed over.
      if (record) edb_record_free(&record, nullptr);
      // The stop has its own handler before the catch-all, which would otherwise swallow it and
      // read on. The record is freed there because the rethrow skips the free below.
      throw;
    } catch (...) {
      // A row that throws is skipped; the next one is read.
    }
    // Reached by rows that were read and by rows that threw, so a skipped row does not leave its
    // record behind.
    if (record) edb_record_free(&record, nullptr);
  }
  ProgressSet(dialog, 0);
  return 1;
}

// ---------------------------------------------------------------- runners

int ReadFolders2010ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error) {
  return RunByName(handle, name, [&](edb_table_t* table, int, const CString& table_name) {
    ReadFolders2010(dialog, table, table_name, error);
  });
}

int ReadMessageHeaders2010ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name,
                                 edb_error_t** error, const TableReadProgress* report) {
  return RunByName(handle, name, [&](edb_table_t* table, int, const CString& table_name) {
    ReadMessageHeaders2010(dialog, table, table_name, error, report);
  });
}

int ReadBodyRowsByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error,
                       const TableReadProgress* report) {
  // What ends the read part-way (a stop, a failure outside the per-row
  // guard) reaches the caller: it must not take half a table for the whole.
  return RunByName(handle, name, [&](edb_table_t* table, int table_index, const CString& table_name) {
    ReadBodyRows(dialog, table, table_index, table_name, error, report);
  });
}

int ReadFolders2013ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error) {
  // The 2013 readers go through the same runner, so a null handle and an unknown name give the
  // same results as for 2010.
  return RunByName(handle, name, [&](edb_table_t* table, int, const CString& table_name) {
    ReadFolders2013(dialog, table, table_name, error);
  });
}

int ReadMessages2013ByName(CMainDlgMembers* dialog, ExportHandle* handle, const CString& name, edb_error_t** error) {
  return RunByName(handle, name, [&](edb_table_t* table, int, const CString& table_name) {
    ReadMessages2013(dialog, table, table_name, error);
  });
}

// The hook stays set for later reads until another call replaces it; an empty hook switches it
// off.
void SetTableRowHookForTests(TableRowHookForTests hook) { g_TableRowHook = std::move(hook); }

std::vector<const char16_t*> Folder2010ColumnNames() {
  // The vector is the caller's, but the names in it point to the string literals of the map and
  // must not be freed.
  std::vector<const char16_t*> names;
  for (const ColumnMapEntry& entry : kFolderMap) names.push_back(entry.name);
  return names;
}

std::vector<const char16_t*> Header2010ColumnNames() {
  std::vector<const char16_t*> names;
  for (const ColumnMapEntry& entry : kHeaderMap) names.push_back(entry.name);
  return names;
}
