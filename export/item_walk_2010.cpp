#include "export/item_walk_2010.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "export/item_dates.h"
#include "export/item_work_files.h"
#include "ese/edb_wanted_columns.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

namespace {

// The bar position of the walk: 1..100, then again from 1, across folders
// and mailboxes.
int g_SaveProgressStep = 0;

void StepProgress(const ProgressBarReport& progress) {
  if (!progress) return;
  ++g_SaveProgressStep;
  progress(ProgressBarStep::Shown(u"Saving Mailbox ", g_SaveProgressStep));
  if (g_SaveProgressStep >= 100) g_SaveProgressStep = 0;
}

// The mailbox's Body table, opened and column-mapped once for a walk.
EdbTablePtr OpenBodyTable(ExportHandle* handle, const CString& name) {
  if (!handle) return nullptr;
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    EdbTablePtr table = OpenTableByIndex(handle, node.table_index);
    // The map appends the key columns to the scan list; emptied first so
    // that walking many folders does not grow it.
    g_ScanColumns.RemoveAll();
    if (table) MapMessageColumns(table.get(), nullptr);
    return table;
  }
  return nullptr;
}

}  // namespace

void SpoolItemBody2010(edb_record_t* record, ItemToWrite2010& item) {
  item.body_file.Empty();
  item.body_kind = 0;
  item.body_failed = false;
  if (!record) return;
  g_BodyKind = 0;
  // The RTF body as its plain text first, then HTML, then plain text. A
  // body that is there but fails (unreadable, or RTF that does not
  // convert) is reported, and the next form is tried: the item keeps
  // whatever body it still has rather than being dropped.
  if (g_ColMsgN1009 != 0) {
    const CString path = ReadRtfBody(record, g_ColMsgN1009, nullptr);
    if (LastBodySpoolOutcome() == BodySpoolOutcome::kFailed || (!path.IsEmpty() && g_BodyKind != 1)) {
      item.body_failed = true;
    } else if (!path.IsEmpty()) {
      item.body_file = path;
      item.body_kind = 1;
      return;
    }
  }
  if (g_ColMsgN1013 != 0) {
    const CString path = SpoolHtmlBody(record, g_ColMsgN1013, nullptr);
    if (LastBodySpoolOutcome() == BodySpoolOutcome::kFailed) {
      item.body_failed = true;
    } else if (!path.IsEmpty()) {
      item.body_file = path;
      item.body_kind = 2;
      return;
    }
  }
  if (g_ColMsgS1000 != 0) {
    const CString path = SpoolColumnText(record, g_ColMsgS1000, nullptr);
    if (LastBodySpoolOutcome() == BodySpoolOutcome::kFailed) {
      item.body_failed = true;
    } else if (!path.IsEmpty()) {
      item.body_file = path;
      item.body_kind = 1;
    }
  }
}

CString WriterKindOf2010(const CString& item_kind) {
  for (const char16_t* kind : {u"mail", u"contact", u"distlist", u"appointment", u"task", u"notes"})
    if (item_kind == kind) return kind;
  return u"mail";
}

ExportItem ExportItemFrom2010(const ItemToWrite2010& item) {
  ExportItem out;
  out.layout = 2010;
  out.writer_kind = item.writer_kind;
  if (const MessageNode* message = item.message) {
    out.item_type = message->item_kind;
    out.key = message->key;
    out.subject = message->subject;
    out.from = message->sender;
    out.date_text = message->date;
  }
  out.attachment_key = item.attachment_key;
  out.table = item.table;
  out.record_number = item.body_record;
  out.record = item.record;
  out.record_missing = item.record_missing;
  out.body_file = item.body_file;
  out.body_kind = item.body_kind;
  out.body_failed = item.body_failed;
  out.attachments = item.attachments;
  out.attachment_failures = item.attachment_failures;
  // File names take this number: an item without a body row is numbered by
  // its folder position rather than -1, which every such item would share.
  out.running_number = item.body_record >= 0 ? item.body_record : item.folder_row;
  return out;
}

bool IsDateInRange(DATE date, DATE from_day, DATE to_day) {
  // The day of an OLE date is its integral part, before 1899-12-30 too
  // (-1.25 is 29 December 1899, 06:00): truncation, not floor.
  const double day = std::trunc(date);
  return day >= std::trunc(from_day) && day <= std::trunc(to_day);
}

namespace {

// The steps of the walk over one folder's messages, in the order the walk
// takes them for each message.

// Counts a message the walk passes over; true when it does: outside the date
// range (or undated) under the filter, without a key, or already in the
// target.
bool PassOverMessage(const MessageNode& message, const ItemWalkOptions2010& options, ItemWalkResult2010& result) {
  const bool filter = options.from_day && options.to_day;
  if (filter) {
    const std::optional<DATE> date = ParseItemDate(message.date);
    if (!date || !IsDateInRange(*date, *options.from_day, *options.to_day)) {
      ++result.filtered_out;
      return true;
    }
  }
  if (message.key.IsEmpty()) {
    ++result.without_key;
    result.without_key_subjects.push_back(message.subject);
    return true;
  }
  if (!filter && options.already_present && options.already_present(message)) {
    ++result.already_present;
    return true;
  }
  return false;
}

// The item of a message as the walk hands it on: its kind, its table and
// its body row (counted when it has none).
ItemToWrite2010 ItemOfMessage(const MailboxMessageTables2010& tables, const MessageNode& message,
                              edb_table_t* body_table, int folder_row, ItemWalkResult2010& result) {
  ItemToWrite2010 item;
  item.message = &message;
  item.writer_kind = WriterKindOf2010(message.item_kind);
  item.body_table = tables.BodyTable();
  item.table = body_table;
  item.folder_row = folder_row;
  if (const EmbeddedItemNode* row = tables.BodyRowOf(message.key)) {
    item.body_record = row->record_number;
    item.attachment_key = row->embedded_key;
  } else {
    ++result.without_body_row;
  }
  return item;
}

// Saves the item's attachments into the attachments folder and lists them
// in the item, its failures counted in the item and the result.
void SaveItemAttachments(const MailboxMessageTables2010& tables, const EdbTablePtr& body_table,
                         AttachmentTables2010& attachment_tables, ItemToWrite2010& item, ItemWalkResult2010& result) {
  BeginItemAttachments();
  // The item's rows as the mailbox's index found them (its own Body table
  // only), saved in record order; only items that have some pay.
  std::vector<const AttachmentNode*> rows = tables.AttachmentsOf(item.attachment_key);
  if (!rows.empty()) {
    std::stable_sort(rows.begin(), rows.end(), [](const AttachmentNode* a, const AttachmentNode* b) {
      return a->record_number < b->record_number;
    });
    if (body_table && rows.front()->table_name == tables.BodyTable())
      attachment_tables.emplace(rows.front()->table_index, body_table);
    SaveAttachmentNodes2010(nullptr, rows, &attachment_tables);
    item.attachment_failures = g_AttachmentFailures;
    result.attachment_failures += g_AttachmentFailures;
  }
  item.attachments = AttachmentFilesFromSaved(AttachmentFolder(), g_SavedAttachments);
}

// Reads the item's body row into item.record (null when it cannot be read).
void ReadItemRecord(edb_table_t* body_table, ItemToWrite2010& item) {
  if (body_table && item.body_record >= 0 &&
      edb_table_get_record(body_table, item.body_record, &item.record, nullptr) != 1 && item.record)
    edb_record_free(&item.record, nullptr);
}

// Hands the item to the writer, counting what it did; a writer that fails
// ends its own item only.
void WriteItem(const ItemWriter2010& write, const ItemToWrite2010& item, ItemWalkResult2010& result) {
  try {
    write(item);
    ++result.written;
  } catch (...) {
    result.writer_failure_subjects.push_back(item.message ? item.message->subject : CString());
  }
}

}  // namespace

ItemWalkResult2010 WalkFolderItems2010(const MailboxMessageTables2010& tables, const CString& folder_id,
                                       const ItemWalkOptions2010& options, const ItemWriter2010& write) {
  ItemWalkResult2010 result;
  int folder_row = 0;
  if (options.progress) options.progress(ProgressBarStep::Range(100));
  const EdbTablePtr body_table = OpenBodyTable(options.handle, tables.BodyTable());
  // The attachment rows are rows of that same table: read through it too,
  // never through a table opened afresh per item (each fresh open walks the
  // whole table again on its first read).
  AttachmentTables2010 attachment_tables;
  for (const MessageNode* message : tables.MessagesOfFolder(folder_id)) {
    if (options.abort && options.abort->load() == 1) {
      result.aborted = true;
      break;
    }
    StepProgress(options.progress);
    ++folder_row;
    if (PassOverMessage(*message, options, result)) continue;
    ItemToWrite2010 item = ItemOfMessage(tables, *message, body_table.get(), folder_row, result);
    // The attachments folder and the fixed body names are shared with the
    // preview: held from the first file removed until the writer is done.
    CSpoolLock spool_lock;
    if (options.handle) RemoveItemWorkFiles(g_TempFolder);
    if (options.save_attachments) SaveItemAttachments(tables, body_table, attachment_tables, item, result);
    ReadItemRecord(body_table.get(), item);
    // Every listed message has its body row: one that is not there, or
    // cannot be read (nor its table), is the database's loss, not an item
    // without a body.
    item.record_missing = options.handle && !item.record;
    SpoolItemBody2010(item.record, item);
    WriteItem(write, item, result);
    if (item.record) edb_record_free(&item.record, nullptr);
  }
  return result;
}
