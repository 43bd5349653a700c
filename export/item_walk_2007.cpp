#include "export/item_walk_2007.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "export/item_dates.h"
#include "export/item_walk_2010.h"
#include "export/item_work_files.h"
#include "ese/edb_wanted_columns.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_numbers.h"
#include "store/item_rows_2007.h"
#include "store/store_globals.h"
#include "util/spool_lock.h"

namespace {

// The bar's range is capped: a folder of more rows still counts on past it.
constexpr int kProgressRangeCap = 50000;

void ShowRowProgress(const ProgressBarReport& progress, int row) {
  if (progress) progress(ProgressBarStep::Shown(u"Saving Folder - ", row));
}

// The listing keeps a sender with square brackets (its list column); the
// writers get the angle brackets back.
CString SenderForWriter(CString sender) {
  sender.Replace(u'[', u'<');
  sender.Replace(u']', u'>');
  sender.Remove(u'"');
  return sender;
}

// Why a listed row is not an item to write; nullptr when it is one.
int* PassedOverCounter(FolderRowOutcome outcome, const FolderRow2007& row, const ItemWalkOptions2007& options,
                       ItemWalkResult2007& result) {
  switch (outcome) {
    case FolderRowOutcome::kUnreadable: break;  // a lost item, not one passed over: the walk fails it
    case FolderRowOutcome::kHidden: return &result.hidden;
    case FolderRowOutcome::kNoSenderOrSubject: return &result.without_sender_or_subject;
    case FolderRowOutcome::kListed: break;
  }
  // The range first: a row the run did not ask for is no loss, key or not.
  if (options.from_day && options.to_day) {
    const std::optional<DATE> date = ParseItemDate(row.date);
    if (!date || !IsDateInRange(*date, *options.from_day, *options.to_day)) return &result.filtered_out;
  }
  if (row.key.IsEmpty()) return &result.without_key;
  return nullptr;
}

ExportItem ItemOfRow(const FolderRow2007& row, int row_index) {
  ExportItem item;
  item.layout = 2007;
  item.item_type = row.type;
  item.writer_kind = WriterKindOf2007(row.type);
  item.key = row.key;
  item.attachment_key = row.attachment_key;
  item.subject = row.subject;
  item.from = SenderForWriter(row.sender);
  item.to = row.to;
  item.cc = row.cc;
  item.bcc = row.bcc;
  item.date_text = row.date;
  item.table = g_MsgTableHandle.get();
  item.record_number = row.msg_record;
  item.cached_body_text = row.body_text;
  item.running_number = row_index;
  return item;
}

// Saves the item's attachments (whole keys of its "Msg" entry, looked up in
// the attachment index) into the emptied attachments folder.
void SaveItemAttachments(ExportItem& item, ItemWalkResult2007& result) {
  BeginItemAttachments();
  if (item.attachment_key.IsEmpty()) return;
  CollectAttachments(nullptr, item.attachment_key);
  item.attachment_failures = g_AttachmentFailures;
  result.attachment_failures += g_AttachmentFailures;
  item.attachments = AttachmentFilesFromSaved(AttachmentFolder(), g_SavedAttachments);
}

// Reads the item's "Msg" record with all its columns. A record that cannot
// be read makes the item absent (-1) rather than leaving a number that
// names nothing the writer could read.
void ReadItemRecord(ExportItem& item, ItemWalkResult2007& result) {
  if (item.record_number < 0) {
    item.record_missing = true;
    ++result.without_record;
    return;
  }
  if (item.table && edb_table_get_record(item.table, item.record_number, &item.record, nullptr) == 1 && item.record)
    return;
  if (item.record) edb_record_free(&item.record, nullptr);
  item.record = nullptr;
  item.record_number = -1;
  item.record_missing = true;
  ++result.unreadable_records;
}

void WriteRowItem(const FolderRow2007& row, int row_index, const ItemWalkOptions2007& options,
                  const ItemWriter2007& write, ItemWalkResult2007& result) {
  ExportItem item = ItemOfRow(row, row_index);
  if (!options.read_items) {
    item.table = nullptr;
    item.record_number = -1;
    write(item);
    ++result.written;
    return;
  }
  // The attachments folder and the fixed body names are shared with the
  // preview: held from the first file removed until the writer is done.
  CSpoolLock spool_lock;
  RemoveItemWorkFiles(g_TempFolder);
  if (options.save_attachments) SaveItemAttachments(item, result);
  ReadItemRecord(item, result);
  SpoolItemBody2007(item.record, item);
  if (item.body_failed) ++result.body_failures;
  try {
    write(item);
    ++result.written;
  } catch (...) {
    // A writer that fails ends its own item only.
    result.writer_failure_subjects.push_back(item.subject);
  }
  if (item.record) edb_record_free(&item.record, nullptr);
}

void WalkFolderTable(edb_table_t* table, const CString& table_name, const ItemWalkOptions2007& options,
                     const ItemWriter2007& write, ItemWalkResult2007& result) {
  FreeValueBuffers();
  // A column map that fails leaves the globals half set: no row is read.
  int count = 0;
  if (MapFolderRowColumns2007(table) != 1 || edb_table_get_number_of_records(table, &count, nullptr) != 1) {
    result.unreadable_tables.push_back(table_name);
    return;
  }
  if (options.progress) options.progress(ProgressBarStep::Range(std::min(count, kProgressRangeCap)));
  if (count <= 0) return;
  result.rows += count;
  for (int row_index = 0; row_index < count; ++row_index) {
    if (options.abort && options.abort->load() == 1) {
      result.aborted = true;
      return;
    }
    g_CurrentRecordNumber = g_CurrentFolderRow = row_index;
    ShowRowProgress(options.progress, row_index);
    edb_record_t* record = nullptr;
    if (edb_table_get_record_scan_columns(table, row_index, &record, nullptr) != 1 || !record) {
      if (record) edb_record_free(&record, nullptr);
      result.unreadable_rows.push_back(row_index + 1);
      continue;
    }
    FolderRow2007 row;
    const FolderRowOutcome outcome = ReadFolderRow2007(record, &row, nullptr);  // frees the record
    if (outcome == FolderRowOutcome::kUnreadable) {
      result.unreadable_rows.push_back(row_index + 1);
      continue;
    }
    if (int* counter = PassedOverCounter(outcome, row, options, result)) {
      ++*counter;
      if (counter == &result.without_key) result.without_key_subjects.push_back(row.subject);
      continue;
    }
    WriteRowItem(row, row_index, options, write, result);
  }
}

}  // namespace

CString WriterKindOf2007(const CString& type_word) {
  for (const char16_t* kind : {u"mail", u"contact", u"distlist", u"appointment", u"activity", u"notes", u"task"})
    if (type_word == kind) return kind;
  return u"mail";
}

void SpoolItemBody2007(edb_record_t* record, ExportItem& item) {
  item.body_file.Empty();
  item.body_kind = 0;
  item.body_failed = false;
  if (!record) return;
  g_BodyKind = 0;
  // Plain text first, then HTML, then the RTF body as its plain text. A
  // body that is there but fails (unreadable, or RTF that does not
  // convert) is reported and the next form is tried: the item keeps
  // whatever body it still has rather than being dropped.
  struct Form {
    int column;
    CString (*spool)(edb_record_t*, int, edb_error_t**);
    int kind;
  };
  const Form forms[] = {{g_ColMsgS1000, SpoolTextBody, 1}, {g_ColMsgN1013, SpoolHtmlBodyUtf8, 2},
                        {g_ColMsgN1009, ReadRtfBody, 1}};
  for (const Form& form : forms) {
    if (!ColumnFound(form.column)) continue;
    const CString path = form.spool(record, form.column, nullptr);
    const bool failed = LastBodySpoolOutcome() == BodySpoolOutcome::kFailed;
    // ReadRtfBody leaves kind 3 (the file still compressed) when the RTF
    // did not convert: that is no body a writer can show.
    if (failed || (!path.IsEmpty() && g_BodyKind != form.kind)) {
      item.body_failed = true;
      continue;
    }
    if (path.IsEmpty()) continue;
    item.body_file = path;
    item.body_kind = form.kind;
    return;
  }
}

ItemWalkResult2007 WalkFolderItems2007(const CString& folder_id, const ItemWalkOptions2007& options,
                                       const ItemWriter2007& write) {
  ItemWalkResult2007 result;
  // Tables whose names are not per-folder names have an empty lookup key:
  // an empty id must not take them for the folder's tables.
  if (!options.handle || folder_id.IsEmpty()) return result;
  CString lookup_key = folder_id;
  lookup_key.MakeUpper();
  std::vector<std::pair<int, CString>> folder_tables;  // index and name
  for (const TableListNode& node : g_TableList)
    if (node.lookup_key == lookup_key) folder_tables.emplace_back(node.table_index, node.name);
  for (const auto& [table_index, table_name] : folder_tables) {
    const EdbTablePtr table = OpenTableByIndex(options.handle, table_index);
    if (!table) {
      result.unreadable_tables.push_back(table_name);
      continue;
    }
    ++result.tables;
    WalkFolderTable(table.get(), table_name, options, write, result);
    if (result.aborted) break;
  }
  return result;
}
