// Tasks: categories and three dates beside the body; the 2010 builder writes
// months as numbers and shows six full stops for a task without a body.

#include "preview/body_selection.h"
#include "preview/current_item.h"
#include "preview/item_previews.h"
#include "preview/preview_pages.h"
#include "preview/record_fields.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/table_list.h"
#include "util/address_extract.h"
#include "util/spool_lock.h"

namespace {

struct TaskFields {
  CString categories, start, due, reminder;
};

// A null record leaves all four texts empty, so the pages are still written with blank rows.
TaskFields ReadTaskFields(edb_record_t* record) {
  TaskFields fields;
  if (!record) return fields;
  fields.categories = ColumnText(record, g_ColMsgMS80db);
  // The second column is tried only when the first gives no date.
  fields.start = FirstColumnText(record, {g_ColMsgT800d, g_ColMsgT8199}, /*dates=*/true);
  fields.due = ColumnDateText(record, g_ColMsgT8198);
  fields.reminder = ColumnDateText(record, g_ColMsgT811f);
  return fields;
}

void WriteTaskPages(CMainDlgMembers& dialog, const TaskFields& fields) {
  HeaderPageBuilder page(HeaderStyle::kItem);
  page.Row(kRowOpen, u"   <td height='20'><b>From :</b>", g_ItemFrom);
  page.Row(kRowOpen, u"   <td height='20'><b>Subject: </b> ", g_ItemSubject);
  page.Row(kRowOpen, u"   <td height='20'><b>Categories : </b> ", fields.categories);
  page.Row(kRowOpen, u"   <td height='20'><b>Start Date : </b> ", fields.start);
  page.Row(kRowOpen, u"   <td height='20'><b>Due Date : </b> ", fields.due);
  page.Row(kRowOpen, u"   <td height='20'><b>Reminder Date : </b> ", fields.reminder);
  // Both globals must agree before the row appears: the flag text is exactly "true" and there is a
  // key to the attachments.
  if (g_ItemAtt == u"true" && !g_ItemAttachmentKey.IsEmpty())
    page.Row(kSpanRowOpen, u"   <td height='20' colspan='2'><b>Attachment: </b><span color='red'>",
             AttachmentRowText(), kSpanCellClose);
  WritePreviewPages(dialog, page.Page(), kSideBySideFrameLayout);
}

}  // namespace

// Turns each English month abbreviation into its number without a leading zero, wherever it stands
// in the text: "05-Mar-2010" becomes "05-3-2010", and "Dec" becomes "12". An empty date stays
// empty.
CString MonthNamesToNumbers(const CString& date) {
  static const char16_t* const kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  CString text = date;
  for (int month = 0; month < 12; ++month) {
    CString number;
    number.Format(u"%d", month + 1);
    text.Replace(kMonths[month], number);
  }
  return text;
}

int PreviewTask2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  // Declared first so that it lives until the return, covering the item globals, the body
  // selection and the page writing.
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_record_t* record = ReadItemRecord(g_MsgTableHandle.get(), record_number);
  TaskFields fields = ReadTaskFields(record);
  if (record) {
    if (g_ItemFrom.IsEmpty()) g_ItemFrom = CleanRecipientList(ColumnText(record, g_ColMsgN67b5));
    // Runs even when the sender was already set by the caller, so the global itself ends up with
    // square brackets.
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
  }
  // Needs the record still open, and is also called with a null one; the record is released only
  // afterwards.
  SelectBody2007(record, item_key, CachedBodyForm::kItemText);
  FreeItemRecord(record);
  WriteTaskPages(dialog, fields);
  return 1;
}

int PreviewTask2010(CMainDlgMembers& dialog, int record_number) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_table_t* table = g_CurrentTable.get();
  // Must come before ReadTaskFields and the subject lookup, which read through the g_Col numbers.
  if (table) MapMessageColumns(table, nullptr);
  edb_record_t* record = ReadItemRecord(table, record_number);
  TaskFields fields = ReadTaskFields(record);
  // Held in a local because the record is gone by the time the preview is known to go on; a
  // stopped preview returns before the subject is assigned below.
  const CString subject = FirstColumnText(record, {g_ColMsgS70, g_ColMsgS8232});
  // A task goes on with the raw RTF file when its spooled RTF is empty.
  BodyResult2010 body = SelectBody2010(record, BodyForm2010::kWritten, /*stop_on_empty_rtf=*/false, u"......");
  // Released before the result is tested, so both ways out free it.
  FreeItemRecord(record);
  // Returns 0 with no pages written, so the browser is not sent to a new page.
  if (body == BodyResult2010::kStopPreview) return 0;
  fields.start = MonthNamesToNumbers(fields.start);
  fields.due = MonthNamesToNumbers(fields.due);
  fields.reminder = MonthNamesToNumbers(fields.reminder);
  if (g_ItemSubject.IsEmpty()) g_ItemSubject = subject;
  WriteTaskPages(dialog, fields);
  return 1;
}
