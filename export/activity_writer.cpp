// The activity (journal entry) writer of both exports: subject, one date
// put as sent, received and journal start/end time, the body as it is
// stored and the item's files on a new "IPM.Activity" item in the
// context's mode. Only the 2007 layout has activities of their own (a 2010
// walk writes them as mail); the writer takes either.
//
// Save Mailbox takes the subject from "S70" when the walk had none and
// turns the month abbreviations of the date text into numbers before it
// is parsed; the list export uses the row's subject and date as they stand.
// EML has no journal-entry form: nothing is written (skipped).
// Activities, like mail, have no unread flag of their own.
#include "export/calendar_item_support.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/item_writers.h"
#include "store/column_numbers.h"

ItemWriteResult WriteActivityItem(const ExportItem& item, ItemExportContext& context) {
  // A journal entry has no EML form of its own.
  if (context.target.mode == ItemOutputMode::kEml) return LogKindNotWritten(context, item);
  const bool save_mailbox = context.export_kind == ExportKind::kSaveMailbox;
  ItemRecordHolder record(item);
  if (Skips2007ItemWithoutRecord(item, context, record.get()))
    return LogItemFailed(context, item.subject, u"the item's record cannot be read");

  CString subject = item.subject;
  CString date_text = item.date_text;
  if (save_mailbox) {
    if (subject.IsEmpty()) subject = FirstRecordText(record.get(), {g_ColMsgS70});
    date_text = ReplaceMonthNames(date_text);
  }
  ExportItem named = item;
  named.subject = subject;

  std::vector<CString> problems;
  // The body goes on the item as stored: commas and all.
  const WriterBody body = ResolveWriterBody(item, record.get(), /*rtf_from_record=*/false, &problems);

  OutputItem output = MakeItemOutput(named, context, ItemKindSpecFor(u"activity", item.layout));
  if (!output) return FinishItemOutput(item, context, output, subject, CString(), problems);
  try {
    IRdoActivityWrap activity = ActivityFromObject(output.item);
    if (!activity) return LogItemFailed(context, subject, u"the new item is no journal entry");
    activity.PutSubject18(subject);
    activity.PutSubject40(subject);
    PutWriterDate(activity, CString(u"date"), date_text,
                  {&IRdoActivityWrap::PutDate84, &IRdoActivityWrap::PutDate113, &IRdoActivityWrap::PutDate188},
                  &problems);
    activity.PutFlag111(1);
    PutWriterBody(output.item, body, /*rtf_setter=*/true);
    AttachItemFiles(item, output.item, &problems);
  } catch (const std::exception& error) {
    return LogItemFailed(context, subject, DescribeItemError(error));
  }
  // Save Mailbox writes no line for a saved activity; the list export's
  // walker logs its rows.
  return FinishItemOutput(item, context, output, subject, CString(), problems);
}
