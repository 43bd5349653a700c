#include "export/files/list_row_items.h"

#include "ese/edb_wanted_columns.h"
#include "export/item_frame.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/item_work_files.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "util/util_globals.h"

namespace {

// A record number as the list shows it: decimal digits only. A text such
// as "12abc" or "-1" is no record (a lenient parse would pick another one).
bool ParseRecordNumber(const CString& text, int* number) {
  if (text.IsEmpty() || text.GetLength() > 9) return false;
  int value = 0;
  for (char16_t unit : text.str()) {
    if (unit < u'0' || unit > u'9') return false;
    value = value * 10 + (unit - u'0');
  }
  *number = value;
  return true;
}

// The 2007 body: text, then HTML, then RTF as text; the item keeps the first
// form that spools. A form that is there but fails is noted and the next
// one is tried.
void SpoolBody2007(edb_record_t* record, ExportItem* item) {
  g_BodyKind = 0;
  if (!record) return;
  struct Form {
    int column;
    CString (*spool)(edb_record_t*, int, edb_error_t**);
  };
  for (const Form& form : {Form{g_ColMsgS1000, &SpoolTextBody}, Form{g_ColMsgN1013, &SpoolHtmlBodyUtf8},
                           Form{g_ColMsgN1009, &ReadRtfBody}}) {
    if (!ColumnFound(form.column)) continue;
    g_BodyKind = 0;
    const CString path = form.spool(record, form.column, nullptr);
    if (LastBodySpoolOutcome() == BodySpoolOutcome::kFailed) {
      item->body_failed = true;
      continue;
    }
    // RTF that did not turn into text stays kind 3 (raw): not a body.
    if (path.IsEmpty() || g_BodyKind == 0 || g_BodyKind == 3) {
      if (g_BodyKind == 3) item->body_failed = true;
      continue;
    }
    item->body_file = path;
    item->body_kind = g_BodyKind == 2 ? 2 : 1;
    return;
  }
}

CString CachedBodyText(const CString& key) {
  CString text;
  if (key.IsEmpty()) return text;
  for (const PairNode& node : g_BodyTextCache)
    if (node.first == key) text += node.second;
  return text;
}

}  // namespace

CString ListWriterKind(int layout, const CString& type_word) {
  for (const char16_t* kind : {u"mail", u"contact", u"appointment", u"notes", u"task"})
    if (type_word == kind) return kind;
  if (layout == 2007 && type_word == u"activity") return u"activity";
  if (layout == 2010 && type_word == u"distlist") return u"distlist";
  return CString();
}

CString ListKindNotWrittenReason(int layout, const CString& type_word, ItemOutputMode mode) {
  KindRemedy remedy = KindRemedy::kListOtherDialog;
  if (ListWriterKind(layout, type_word).IsEmpty()) {
    const CString save_mailbox_kind = layout == 2007 ? WriterKindOf2007(type_word) : WriterKindOf2010(type_word);
    remedy = SaveMailboxWritesKind(layout, save_mailbox_kind, mode) ? KindRemedy::kSaveMailbox
                                                                    : KindRemedy::kSaveMailboxOtherTypes;
  }
  return KindNotWrittenReason(type_word, mode, remedy);
}

ListRowItems::ListRowItems(int layout, ExportHandle* handle, CMainDlgMembers* dialog)
    : layout_(layout), handle_(handle), dialog_(dialog) {}

ListRowItems::~ListRowItems() = default;

bool ListRowItems::Prepare(const ListExportRow& row, const CString& writer_kind, bool with_attachments,
                           ExportItem* item, CString* why) {
  *item = ExportItem();
  item->layout = layout_;
  item->writer_kind = writer_kind;
  item->item_type = row.type;
  item->key = row.key;
  item->from = row.from;
  item->subject = row.subject;
  item->date_text = row.date;
  // Whatever happens below, no file of the previous item may be taken.
  RemoveItemWorkFiles(g_TempFolder);
  BeginItemAttachments();
  if (!Check(row, why)) return false;
  return layout_ == 2007 ? Prepare2007(row, with_attachments, item, why)
                         : Prepare2010(row, with_attachments, item, why);
}

bool ListRowItems::Check(const ListExportRow& row, CString* why) {
  if (row.key.IsEmpty()) {
    *why = u"the item has no key";
    return false;
  }
  if (layout_ == 2007) {
    const _MsgTable* entry = g_MsgTableList.Find(row.key);
    int record_number = -1;
    if (!entry) {
      *why = u"the item's record is not in the message table";
      return false;
    }
    if (!ParseRecordNumber(row.number, &record_number) || record_number != entry->number) {
      *why = u"the list row does not match the message table (list the folder again)";
      return false;
    }
    return true;
  }
  const CString& reference = row.reference;
  if (reference.Find(u"Folders") < 0) {
    *why = u"the row names no mailbox table";
    return false;
  }
  // The folder's keys are gathered once, so a long list costs one pass.
  const CString& folder_id = row.Column(kItemColumnFolderId);
  auto& keys = keys_by_folder_[(reference + u"\n" + folder_id).str()];
  if (!keys) {
    keys = std::make_unique<std::unordered_set<std::u16string>>();
    for (const MessageNode* message : TablesOf(reference).MessagesOfFolder(folder_id))
      keys->insert(message->key.str());
  }
  if (keys->count(row.key.str())) return true;
  *why = u"the item is not in its mailbox's message table";
  return false;
}

bool ListRowItems::Prepare2007(const ListExportRow& row, bool with_attachments, ExportItem* item, CString* why) {
  // The 2007 list carries the recipients in its columns 8 to 10.
  item->to = row.to;
  item->cc = row.cc;
  item->bcc = row.bcc;
  item->attachment_key = row.reference;
  int record_number = -1;
  ParseRecordNumber(row.number, &record_number);  // checked by Check
  if (!g_MsgTableHandle) {
    *why = u"the message table is not open";
    return false;
  }
  item->table = g_MsgTableHandle.get();
  item->record_number = record_number;
  item->running_number = record_number;
  if (with_attachments && ItemCollectsAttachments(item->item_type, item->attachment_key)) {
    CollectAttachments(dialog_, item->attachment_key);
    item->attachment_failures = g_AttachmentFailures;
    item->attachments = AttachmentFilesFromSaved(AttachmentFolder(), g_SavedAttachments);
  }
  if (edb_table_get_record(item->table, record_number, &item->record, nullptr) != 1 && item->record)
    edb_record_free(&item->record, nullptr);
  // The index holds the record (Check): one that cannot be read is lost.
  item->record_missing = !item->record;
  SpoolBody2007(item->record, item);
  item->cached_body_text = CachedBodyText(item->key);
  return true;
}

bool ListRowItems::Prepare2010(const ListExportRow& row, bool with_attachments, ExportItem* item, CString*) {
  // The 2010 list carries folder data, not recipients, in columns 8 to 10.
  const MailboxMessageTables2010& tables = TablesOf(row.reference);
  int running_number = 0;
  if (ParseRecordNumber(row.number, &running_number)) item->running_number = running_number;
  const EmbeddedItemNode* body_row = tables.BodyRowOf(item->key);
  if (body_row) {
    // An item without its body row is still written, from its list row,
    // with an empty body (and counted as failed): never from another row
    // of the table.
    item->record_number = body_row->record_number;
    item->attachment_key = body_row->embedded_key;
    item->table = BodyTable(tables.BodyTable());
  }
  if (with_attachments && ItemCollectsAttachments(item->item_type, item->attachment_key) &&
      !tables.AttachmentsOf(item->attachment_key).empty()) {
    ExtractMessageAttachments(dialog_, item->attachment_key, &attachment_tables_);
    item->attachment_failures = g_AttachmentFailures;
    item->attachments = AttachmentFilesFromSaved(AttachmentFolder(), g_SavedAttachments);
  }
  if (item->table && edb_table_get_record(item->table, item->record_number, &item->record, nullptr) != 1 &&
      item->record)
    edb_record_free(&item->record, nullptr);
  // Every listed message has its body row: one missing from the index, or
  // unreadable (or in a table that cannot be read), is lost.
  item->record_missing = !item->record;
  ItemToWrite2010 spooled;
  SpoolItemBody2010(item->record, spooled);
  item->body_file = spooled.body_file;
  item->body_kind = spooled.body_kind;
  item->body_failed = spooled.body_failed;
  return true;
}

void ListRowItems::Release(ExportItem* item) {
  if (item->record) edb_record_free(&item->record, nullptr);
  item->record = nullptr;
}

const MailboxMessageTables2010& ListRowItems::TablesOf(const CString& reference) {
  auto& slot = tables_[reference.str()];
  if (!slot) {
    CString header = reference, body = reference;
    header.Replace(u"Folders", u"MsgHeader");
    body.Replace(u"Folders", u"Body");
    slot = std::make_unique<MailboxMessageTables2010>(header, body);
  }
  return *slot;
}

edb_table_t* ListRowItems::BodyTable(const CString& name) {
  if (body_table_ && body_table_name_ == name) return body_table_.get();
  body_table_.reset();
  body_table_name_ = name;
  if (!handle_) return nullptr;
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    body_table_ = OpenTableByIndex(handle_, node.table_index);
    // The map appends the key columns to the scan list: emptied first so
    // that many tables do not grow it.
    g_ScanColumns.RemoveAll();
    if (body_table_) MapMessageColumns(body_table_.get(), nullptr);
    break;
  }
  return body_table_.get();
}
