// The sticky-note writer of both exports and both layouts: one date put as
// received, creation and sent time, the subject and the body on a new
// "IPM.StickyNote" item in the context's mode. Notes take no attachments.
//
// Save Mailbox's 2007 notes take their subject from "S70" when the walk had
// none and have the month abbreviations of their date text turned into
// numbers before it is parsed; 2010 notes and the list export use the
// subject and date as they stand.
#include "export/calendar_item_support.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/item_writers.h"
#include "store/column_numbers.h"

ItemWriteResult WriteNoteItem(const ExportItem& item, ItemExportContext& context) {
  if (context.target.mode == ItemOutputMode::kEml) return LogKindNotWritten(context, item);
  const bool layout_2007 = item.layout == 2007;
  const bool save_mailbox = context.export_kind == ExportKind::kSaveMailbox;
  ItemRecordHolder record(item);
  if (Skips2007ItemWithoutRecord(item, context, record.get()))
    return LogItemFailed(context, item.subject, u"the item's record cannot be read");

  CString subject = item.subject;
  CString date_text = item.date_text;
  if (save_mailbox && layout_2007) {
    if (subject.IsEmpty()) subject = FirstRecordText(record.get(), {g_ColMsgS70});
    date_text = ReplaceMonthNames(date_text);
  }
  ExportItem named = item;
  named.subject = subject;

  std::vector<CString> problems;
  const WriterBody body = ResolveWriterBody(item, record.get(), /*rtf_from_record=*/false, &problems);

  OutputItem output = MakeItemOutput(named, context, ItemKindSpecFor(u"notes", item.layout));
  if (!output) return FinishItemOutput(item, context, output, subject, CString(), problems);
  try {
    IRdoNoteWrap note = NoteFromObject(output.item);
    if (!note) return LogItemFailed(context, subject, u"the new item is no sticky note");
    PutWriterDate(note, CString(u"date"), date_text,
                  {&IRdoNoteWrap::PutDate113, &IRdoNoteWrap::PutDate43, &IRdoNoteWrap::PutDate84}, &problems);
    note.PutSubject18(subject);
    note.PutSubject40(subject);
    PutWriterBody(output.item, body, /*rtf_setter=*/true);
    note.PutFlag111(1);
    note.PutFlag127(1);
  } catch (const std::exception& error) {
    return LogItemFailed(context, subject, DescribeItemError(error));
  }
  CString label;
  if (save_mailbox) label = layout_2007 ? CString(u"Notes saving Items:-  ") : CString(u"Mail saving Items:-  ");
  return FinishItemOutput(item, context, output, subject, label, problems);
}
