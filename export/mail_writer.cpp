// The mail writer of both exports: a mail is never built property by
// property; it is first made as an RFC 5322 text (eml_mail_writer.h) and
// then, for a PST, MSG or HTML output, imported into the new item, which
// gets its subject, dates and flags besides. The text stays in memory: a
// file per mail written, read back and removed was a good share of an
// export's time. What differs between
// the exports (the MIME writer as fall-back, the log labels) comes from
// context.export_kind; the output names come from context.output_path.
//
// Sender, recipients, body and attachments reach the item only through
// the imported text, so each is there exactly once.
#include <string>

#include "export/eml_mail_writer.h"
#include "export/item_frame.h"
#include "export/item_writers.h"
#include "platform/base/paths.h"

namespace {

// The subject, dates and flags after the import. A PST item gets the
// conversation subject only and the "not sent" flag cleared; a file item
// gets both subjects. A date that does not parse sets no date.
void FillImportedMail(IRdoMailWrap& mail, ItemOutputMode mode, const std::string& eml_text,
                      const MailEmlFields& fields, const CString& date_text) {
  mail.ImportEmlText(eml_text, _variant_t::Int(olRFC822));
  if (mode == ItemOutputMode::kPst) {
    mail.PutSubject40(fields.subject);
    PutDateIfAny(mail, date_text, {&IRdoMailWrap::PutDate113, &IRdoMailWrap::PutDate84});
    mail.PutFlag111(1);
    mail.PutFlag127(0);
    return;
  }
  mail.PutSubject18(fields.subject);
  mail.PutSubject40(fields.subject);
  PutDateIfAny(mail, date_text, {&IRdoMailWrap::PutDate84});
  mail.PutFlag111(1);
  PutDateIfAny(mail, date_text, {&IRdoMailWrap::PutDate113});
}

ItemWriteResult WriteImportedMail(const ExportItem& item, ItemExportContext& context) {
  if (context.temp_folder.IsEmpty()) return LogItemFailed(context, item.subject, u"no temporary folder");
  const MailEmlFields fields = GatherMailEmlFields(item, context.temp_folder, context.export_kind);
  ExportItem named = item;  // a 2007 subject filled from the record names the file and the log line
  named.subject = fields.subject;

  std::string eml_text;
  CString why;
  std::vector<CString> skipped;
  if (!BuildMailEmlText(fields, &eml_text, &why, &skipped)) return LogItemFailed(context, named.subject, why);
  std::vector<CString> problems = fields.problems;
  AddSkippedAttachmentProblems(skipped, &problems);

  const ItemOutputMode mode = context.target.mode;
  return WriteItemOutput(
      named, context, ItemKindSpecFor(u"mail", item.layout), MailSavedLabel(context.export_kind, item.layout, mode),
      [&](IRdoMailWrap& mail) { FillImportedMail(mail, mode, eml_text, fields, item.date_text); }, problems);
}

}  // namespace

ItemWriteResult WriteMailItem(const ExportItem& item, ItemExportContext& context) {
  if (context.target.mode == ItemOutputMode::kEml) return WriteMailEmlItem(item, context);
  return WriteImportedMail(item, context);
}
