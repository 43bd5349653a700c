// The appointment writer of both exports and both layouts: location, start
// and end from the item's record, then the frame's subject, body, files and
// flags on a new "IPM.Appointment" item in the context's mode.
//
// Where the layouts differ: 2007 reads two location columns and ends its
// start and end lists with "T812e" / "T8155", "T8156"; 2010 reads four
// location columns and ends with "T8040" / "T8041". A 2007 item whose
// record cannot be read is a failure; a 2010 item without a record is
// written from its row (subject only). The 2007 subject falls back to
// "S70" (Save Mailbox, and the list export's 2007 writer) while the list
// export names the file after the row's subject as it stands.
#include "export/calendar_item_support.h"
#include "export/item_frame.h"
#include "export/item_record.h"
#include "export/item_writers.h"
#include "store/column_numbers.h"

namespace {

struct AppointmentValues {
  CString location, start, end;
};

AppointmentValues ReadAppointmentValues(edb_record_t* record, int layout) {
  AppointmentValues v;
  if (layout == 2007) {
    v.location = FirstRecordText(record, {g_ColMsgS810c, g_ColMsgS81fd});
    v.start = FirstRecordDate(record, {g_ColMsgT818f, g_ColMsgT800d, g_ColMsgT814e, g_ColMsgT81c3, g_ColMsgT81cb,
                                       g_ColMsgT810b, g_ColMsgT81ef, g_ColMsgT81bd, g_ColMsgT60, g_ColMsgT812e});
    v.end = FirstRecordDate(record, {g_ColMsgT814d, g_ColMsgT8198, g_ColMsgT81c2, g_ColMsgT81c9, g_ColMsgT8102,
                                     g_ColMsgT81bc, g_ColMsgT61, g_ColMsgT8155, g_ColMsgT8156});
  } else {
    v.location = FirstRecordText(record, {g_ColMsgS810c, g_ColMsgS81fd, g_ColMsgS8049, g_ColMsgS8004});
    v.start = FirstRecordDate(record, {g_ColMsgT818f, g_ColMsgT800d, g_ColMsgT814e, g_ColMsgT81c3, g_ColMsgT81cb,
                                       g_ColMsgT810b, g_ColMsgT81ef, g_ColMsgT81bd, g_ColMsgT60, g_ColMsgT8040});
    v.end = FirstRecordDate(record, {g_ColMsgT814d, g_ColMsgT8198, g_ColMsgT81c2, g_ColMsgT81c9, g_ColMsgT8102,
                                     g_ColMsgT81bc, g_ColMsgT61, g_ColMsgT8041});
  }
  return v;
}

// The saved line: Save Mailbox logs a 2010 appointment under the mail
// label; the list export's walker logs its rows itself.
CString AppointmentLabel(const ExportItem& item, const ItemExportContext& context) {
  if (context.export_kind != ExportKind::kSaveMailbox) return CString();
  return item.layout == 2007 ? CString(u"Appointment saving Items:-  ") : CString(u"Mail saving Items:-  ");
}

}  // namespace

ItemWriteResult WriteAppointmentItem(const ExportItem& item, ItemExportContext& context) {
  if (context.target.mode == ItemOutputMode::kEml) return LogKindNotWritten(context, item);
  const bool layout_2007 = item.layout == 2007;
  ItemRecordHolder record(item);
  if (layout_2007 && !record.get()) return LogItemFailed(context, item.subject, u"the item's record cannot be read");

  const AppointmentValues values = ReadAppointmentValues(record.get(), item.layout);
  CString subject = item.subject;
  if (layout_2007 && subject.IsEmpty()) subject = FirstRecordText(record.get(), {g_ColMsgS70});
  // Save Mailbox names the file after the subject it puts; the list export
  // after the row's subject as the row shows it.
  ExportItem named = item;
  if (context.export_kind == ExportKind::kSaveMailbox) named.subject = subject;

  std::vector<CString> problems;
  const WriterBody body = ResolveWriterBody(item, record.get(), !layout_2007, &problems);

  OutputItem output = MakeItemOutput(named, context, ItemKindSpecFor(u"appointment", item.layout));
  if (!output) return FinishItemOutput(item, context, output, subject, CString(), problems);
  try {
    IRdoAppointmentWrap appointment = AppointmentFromObject(output.item);
    if (!appointment) return LogItemFailed(context, subject, u"the new item is no appointment");
    appointment.PutSubject18(subject);
    appointment.PutSubject40(subject);
    appointment.PutLocation(values.location);
    PutWriterDate(appointment, CString(u"start"), values.start,
                  {&IRdoAppointmentWrap::PutDate113, &IRdoAppointmentWrap::PutStartDate}, &problems);
    PutWriterDate(appointment, CString(u"end"), values.end, {&IRdoAppointmentWrap::PutEndDate}, &problems);
    PutWriterBody(output.item, body, /*rtf_setter=*/true);
    AttachItemFiles(item, output.item, &problems);
    appointment.PutFlag111(1);
    appointment.PutFlag127(1);
  } catch (const std::exception& error) {
    return LogItemFailed(context, subject, DescribeItemError(error));
  }
  return FinishItemOutput(item, context, output, subject, AppointmentLabel(item, context), problems);
}
