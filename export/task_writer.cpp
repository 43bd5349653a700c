// The task writer of both exports and both layouts: the item date, start
// and due dates, the sender text, subject, body and files on a new
// "IPM.Task" item in the context's mode.
//
// Dates: start from "T8199" (2007) or "T800d", else "T8199" (2010); due
// from "T8198". Their texts have the English month abbreviations turned
// into month numbers before they are parsed ("Sep,30 2010 08:15:00" reads
// as "9,30 2010 08:15:00"); Save Mailbox does the same to the item date,
// the list export parses the row's date as it stands. What differs by
// export and layout: Save Mailbox's 2007 subject falls back to "S70" and
// its 2010 subject to "S70", then "S8232"; its 2007 sender text is
// completed from "N67b5" and shown with square brackets. Only 2007 tasks
// get the status 0 (PutFlag205).
#include "export/calendar_item_support.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/item_writers.h"
#include "store/column_numbers.h"
#include "util/address_extract.h"

namespace {

struct TaskValues {
  CString subject, from, item_date, start, due;
};

TaskValues ReadTaskValues(const ExportItem& item, const ItemExportContext& context, edb_record_t* record) {
  const bool save_mailbox = context.export_kind == ExportKind::kSaveMailbox;
  const bool layout_2007 = item.layout == 2007;
  TaskValues v;
  v.subject = item.subject;
  v.from = item.from;
  v.item_date = item.date_text;
  v.start = layout_2007 ? FirstRecordDate(record, {g_ColMsgT8199}) : FirstRecordDate(record, {g_ColMsgT800d, g_ColMsgT8199});
  v.due = FirstRecordDate(record, {g_ColMsgT8198});
  v.start = ReplaceMonthNames(v.start);
  v.due = ReplaceMonthNames(v.due);
  if (!save_mailbox) return v;
  v.item_date = ReplaceMonthNames(v.item_date);
  if (v.subject.IsEmpty())
    v.subject = layout_2007 ? FirstRecordText(record, {g_ColMsgS70}) : FirstRecordText(record, {g_ColMsgS70, g_ColMsgS8232});
  if (layout_2007) {
    if (v.from.IsEmpty()) {
      v.from = FirstRecordText(record, {g_ColMsgN67b5});
      const CString cleaned = CleanRecipientList(v.from);
      if (!cleaned.IsEmpty()) v.from = cleaned;
    }
    v.from.Replace(u'<', u'[');
    v.from.Replace(u'>', u']');
  }
  return v;
}

}  // namespace

ItemWriteResult WriteTaskItem(const ExportItem& item, ItemExportContext& context) {
  if (context.target.mode == ItemOutputMode::kEml) return LogKindNotWritten(context, item);
  const bool layout_2007 = item.layout == 2007;
  const bool save_mailbox = context.export_kind == ExportKind::kSaveMailbox;
  ItemRecordHolder record(item);
  if (Skips2007ItemWithoutRecord(item, context, record.get()))
    return LogItemFailed(context, item.subject, u"the item's record cannot be read");

  const TaskValues values = ReadTaskValues(item, context, record.get());
  ExportItem named = item;
  named.subject = values.subject;

  std::vector<CString> problems;
  const WriterBody body = ResolveWriterBody(item, record.get(), /*rtf_from_record=*/false, &problems);

  OutputItem output = MakeItemOutput(named, context, ItemKindSpecFor(u"task", item.layout));
  if (!output) return FinishItemOutput(item, context, output, values.subject, CString(), problems);
  try {
    IRdoTaskWrap task = TaskFromObject(output.item);
    if (!task) return LogItemFailed(context, values.subject, u"the new item is no task");
    PutWriterDate(task, CString(u"item date"), values.item_date, {&IRdoTaskWrap::PutDate113}, &problems);
    PutWriterDate(task, CString(u"start date"), values.start, {&IRdoTaskWrap::PutDate203}, &problems);
    PutWriterDate(task, CString(u"due date"), values.due, {&IRdoTaskWrap::PutDueDate}, &problems);
    task.PutSubject18(values.subject);
    task.PutSubject40(values.subject);
    task.PutText105(values.from);
    PutWriterBody(output.item, body, /*rtf_setter=*/true);
    AttachItemFiles(item, output.item, &problems);
    if (layout_2007) task.PutFlag205(0);
    task.PutFlag111(1);
    task.PutFlag127(1);
  } catch (const std::exception& error) {
    return LogItemFailed(context, values.subject, DescribeItemError(error));
  }
  return FinishItemOutput(item, context, output, values.subject,
                          save_mailbox ? CString(u"Task saving Items:-  ") : CString(), problems);
}
