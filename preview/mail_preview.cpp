// Mail and activities: the list row's fields completed from the record (the
// 2010 layout takes sender and recipients from the transport headers).

#include "preview/mail_preview.h"

#include "ese/edb.h"
#include "preview/body_selection.h"
#include "preview/current_item.h"
#include "preview/record_fields.h"
#include "preview/preview_pages.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/table_list.h"
#include "util/address_extract.h"
#include "util/spool_lock.h"
#include "util/transport_header_fields.h"
#include "util/value_text.h"

namespace {

// The mail style's header page (the 2007 and the 2010 cells differ only in
// the From/Subject width and the Attachment height).
CString MailHeaderPage(bool wide_cells) {
  HeaderPageBuilder page(HeaderStyle::kMail);
  page.Raw(kRowOpen)
      .Cell(wide_cells ? u"   <td height='18' width='450'><b>From :</b>" : u"   <td height='18'><b>From :</b>",
            g_ItemFrom)
      .Cell(u"   <td height='18'><b>Date:</b >", g_ItemDate)
      .Raw(kRowClose);
  page.Raw(kRowOpen)
      .Cell(wide_cells ? u"   <td height='18' width='450'><b>Subject: </b> " : u"   <td height='18'><b>Subject: </b> ",
            g_ItemSubject)
      .Cell(u"    <td height='18'><b>To:</b> ", g_ItemTo)
      .Raw(kRowClose);
  // The Cc, Bcc and Attachment rows span both columns and are written even when their text is
  // empty, so the mail header keeps the same five rows for each item.
  page.Row(kSpanRowOpen, u"   <td height='18' colspan='2'><b>Cc: </b><span color='red'>", g_ItemCc, kSpanCellClose);
  page.Row(kSpanRowOpen, u"   <td height='18' colspan='2'><b>Bcc: </b><span color='red'>", g_ItemBcc, kSpanCellClose);
  page.Row(kSpanRowOpen,
           wide_cells ? u"   <td height='20' colspan='2'><b>Attachment: </b><span color='red'>"
                      : u"   <td height='18' colspan='2'><b>Attachment: </b><span color='red'>",
           AttachmentRowText(), kSpanCellClose);
  return page.Page();
}

}  // namespace

// The list row supplies the header texts and the record only fills an empty subject. A null record
// still goes on to SelectBody2007 and the pages, so the list's texts are shown either way.
int PreviewMail2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  // ShowItemPreview2007 already holds a CSpoolLock when it calls this, so the lock has to allow
  // nesting on one thread.
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_record_t* record = ReadItemRecord(g_MsgTableHandle.get(), record_number);
  if (record && g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
  SelectBody2007(record, item_key, CachedBodyForm::kMailText);
  FreeItemRecord(record);
  // Rewrites the global itself: "A,B" becomes "A, B". A second pass would add another blank, so it
  // runs once per copied row.
  g_ItemTo.Replace(u",", u", ");
  WritePreviewPages(dialog, MailHeaderPage(false), kMailFrameLayout);
  return 1;
}

int PreviewActivity2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_record_t* record = ReadItemRecord(g_MsgTableHandle.get(), record_number);
  if (record) {
    if (g_ItemFrom.IsEmpty()) g_ItemFrom = CleanRecipientList(ColumnText(record, g_ColMsgN67b5));
    // Outside the test above, so a sender that came from the list row is rewritten as well.
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
  }
  SelectBody2007(record, item_key, CachedBodyForm::kItemText);
  FreeItemRecord(record);
  WriteFromSubjectPages(dialog, kActivityFrameLayout);
  return 1;
}

// Works in two stages: the headers first, then the columns for whatever is still empty. The sender
// is appended to, so a second call on the same texts would add the address twice.
void CompleteMailAddresses2010(const CString& headers, const CString& to_fallback1, const CString& to_fallback2,
                               const CString& from_fallback, CString& from, CString& to) {
  if (!headers.IsEmpty()) {
    if (auto sender = FindTransportHeaderField(headers, u"From", HeaderFieldRule::kFirstLine)) {
      CString cleaned = CleanRecipientList(*sender);
      // With `from` "Ann" and a cleaned header text "addr" the result is "Ann[addr]"; with an
      // empty `from` it is "[addr]".
      if (!cleaned.IsEmpty()) from = from + u"[" + cleaned + u"]";
    }
    // The header's To replaces `to` completely. If it cleans to an empty text, the column
    // fallbacks below take over.
    if (auto recipients = FindTransportHeaderField(headers, u"To", HeaderFieldRule::kFirstLine))
      to = CleanRecipientList(*recipients);
  }
  if (to.IsEmpty()) {
    to = CleanRecipientList(to_fallback1);
    if (to.IsEmpty()) to = CleanRecipientList(to_fallback2);
    // Only a fallback text gets this step; recipients taken from the headers stay as
    // CleanRecipientList left them.
    SquareBrackets(to);
  }
  if (from.IsEmpty()) {
    CString cleaned = CleanRecipientList(from_fallback);
    if (!cleaned.IsEmpty()) from = u"[" + cleaned + u"]";
  }
}

int PreviewMail2010(CMainDlgMembers& dialog, int record_number) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_table_t* table = g_CurrentTable.get();
  // Columns are mapped before the record's texts are read through the g_ColMsg numbers below.
  if (table) MapMessageColumns(table, nullptr);
  edb_record_t* record = ReadItemRecord(table, record_number);
  if (record) {
    CompleteMailAddresses2010(ColumnTextBstr(record, g_ColMsgS7d), ColumnTextBstr(record, g_ColMsgN67b4),
                              ColumnTextBstr(record, g_ColMsgN2c), ColumnTextBstr(record, g_ColMsgS4025),
                              g_ItemFrom, g_ItemTo);
  }
  BodyResult2010 body = SelectBody2010(record, BodyForm2010::kSpooled, /*stop_on_empty_rtf=*/true);
  // Freed after the body selection, which still reads the record, and before the stop test, so
  // both ways out release it.
  FreeItemRecord(record);
  // Leaves before any page is written, but g_ItemFrom and g_ItemTo have already been completed by
  // then.
  if (body == BodyResult2010::kStopPreview) return 0;
  g_ItemTo.Replace(u",", u", ");
  WritePreviewPages(dialog, MailHeaderPage(true), kMailFrameLayout);
  return 1;
}
