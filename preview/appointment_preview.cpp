// Appointments: each field from the first of its candidate columns that
// holds a text, rows only for fields with a value, the body beside them.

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

struct AppointmentFields {
  CString location, start, end, show_as, time_zone;
};

AppointmentFields ReadAppointment2007(edb_record_t* record) {
  AppointmentFields f;
  if (!record) return f;
  f.time_zone = FirstColumnText(record, {g_ColMsgS8201, g_ColMsgS821b, g_ColMsgS8214, g_ColMsgS8204});
  f.location = FirstColumnText(record, {g_ColMsgS810c, g_ColMsgS81fd});
  f.show_as = FirstColumnText(record, {g_ColMsgS80fd, g_ColMsgS8120});
  f.start = FirstColumnText(record,
                            {g_ColMsgT818f, g_ColMsgT800d, g_ColMsgT814e, g_ColMsgT81c3, g_ColMsgT81cb, g_ColMsgT810b,
                             g_ColMsgT81ef, g_ColMsgT81bd, g_ColMsgT60, g_ColMsgT812e},
                            true);
  f.end = FirstColumnText(record,
                          {g_ColMsgT814d, g_ColMsgT8198, g_ColMsgT81c2, g_ColMsgT81c9, g_ColMsgT8102, g_ColMsgT81bc,
                           g_ColMsgT61, g_ColMsgT8155, g_ColMsgT8156},
                          true);
  return f;
}

AppointmentFields ReadAppointment2010(edb_record_t* record) {
  AppointmentFields f;
  if (!record) return f;
  f.time_zone = FirstColumnText(record, {g_ColMsgS8201, g_ColMsgS821b, g_ColMsgS8214, g_ColMsgS8051});
  f.location = FirstColumnText(record, {g_ColMsgS810c, g_ColMsgS81fd, g_ColMsgS8049, g_ColMsgS8004});
  f.show_as = FirstColumnText(record, {g_ColMsgS80fd});
  f.start = FirstColumnText(record,
                            {g_ColMsgT818f, g_ColMsgT800d, g_ColMsgT814e, g_ColMsgT81c3, g_ColMsgT81cb, g_ColMsgT810b,
                             g_ColMsgT81ef, g_ColMsgT81bd, g_ColMsgT60, g_ColMsgT8040},
                            true);
  f.end = FirstColumnText(record,
                          {g_ColMsgT814d, g_ColMsgT8198, g_ColMsgT81c2, g_ColMsgT81c9, g_ColMsgT8102, g_ColMsgT81bc,
                           g_ColMsgT61, g_ColMsgT8041},
                          true);
  return f;
}

// Rows 1 to 7 (and To for the 2010 layout) only when not empty; the
// attachment row by the item's attachment flag and key.
void WriteAppointmentPages(CMainDlgMembers& dialog, const AppointmentFields& f, const CString* to) {
  HeaderPageBuilder page(HeaderStyle::kItem);
  auto row = [&page](const char16_t* label, const CString& value) {
    if (!value.IsEmpty()) page.Row(kRowOpen, label, value);
  };
  row(u"   <td height='20'><b>From :</b>", g_ItemFrom);
  row(u"   <td height='20'><b>Subject: </b> ", g_ItemSubject);
  row(u"   <td height='20'><b>Location : </b> ", f.location);
  row(u"   <td height='20'><b>Start Date : </b> ", f.start);
  row(u"   <td height='20'><b>End Date : </b> ", f.end);
  row(u"   <td height='20'><b>Show As : </b> ", f.show_as);
  row(u"   <td height='20'><b>Time Zone: </b> ", f.time_zone);
  if (to) row(u"   <td height='20'><b>To: </b> ", *to);
  if (g_ItemAtt == u"true" && !g_ItemAttachmentKey.IsEmpty())
    page.Row(kSpanRowOpen, u"   <td height='20' colspan='2'><b>Attachment: </b><span color='red'>",
             AttachmentRowText(), kSpanCellClose);
  WritePreviewPages(dialog, page.Page(), kSideBySideFrameLayout);
}

}  // namespace

CString CollapseRecipientBlanks(const CString& text) {
  std::u16string out;
  const std::u16string& in = text.str();
  for (size_t i = 0; i < in.size();) {
    if (in[i] != u' ') {
      out += in[i++];
      continue;
    }
    size_t run = 0;
    while (i < in.size() && in[i] == u' ') ++run, ++i;
    out.append(run / 2, u' ');
  }
  return CString(std::move(out));
}

int PreviewAppointment2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_record_t* record = ReadItemRecord(g_MsgTableHandle.get(), record_number);
  AppointmentFields fields = ReadAppointment2007(record);
  if (record) {
    if (g_ItemFrom.IsEmpty()) {
      g_ItemFrom = ColumnText(record, g_ColMsgN67b5);
      CString cleaned = CleanRecipientList(g_ItemFrom);
      if (!cleaned.IsEmpty()) g_ItemFrom = cleaned;
    }
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
  }
  SelectBody2007(record, item_key, CachedBodyForm::kItemText);
  FreeItemRecord(record);
  WriteAppointmentPages(dialog, fields, nullptr);
  return 1;
}

int PreviewAppointment2010(CMainDlgMembers& dialog, int record_number) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_table_t* table = g_CurrentTable.get();
  if (table) MapMessageColumns(table, nullptr);
  edb_record_t* record = ReadItemRecord(table, record_number);
  AppointmentFields fields;
  if (record) {
    g_ItemTo = CleanRecipientList(CollapseRecipientBlanks(ColumnText(record, g_ColMsgN67b4)));
    SquareBrackets(g_ItemTo);
    fields = ReadAppointment2010(record);
  }
  BodyResult2010 body = SelectBody2010(record, BodyForm2010::kWritten, /*stop_on_empty_rtf=*/true);
  FreeItemRecord(record);
  if (body == BodyResult2010::kStopPreview) return 0;
  WriteAppointmentPages(dialog, fields, &g_ItemTo);
  return 1;
}
