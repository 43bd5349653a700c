// The contact writer of both exports and both layouts: the fifty contact
// values of the record (contact_values.h) put on a new contact item in the
// context's mode, or, for the Save Mailbox export of a 2010 mailbox in EML
// mode (and when the item cannot be made there), handed to the sibling
// program through the instruction route (contact_route.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "export/contact_route.h"
#include "export/contact_values.h"
#include "export/item_frame.h"
#include "export/item_writers.h"
#include "export/item_record.h"
#include "platform/base/file.h"
#include "platform/base/held_folder.h"

namespace {

CString ItemLabel(int layout) {
  return layout == 2007 ? CString(u"Contact saving Items:-") : CString(u"Contact Saving Items: ");
}

// The body kind text the sibling program takes ("TYPE:").
CString RouteBodyType(const ExportItem& item) {
  if (item.body_kind == 2) return u"html";
  if (item.body_kind == 1 || item.body_kind == 3) return u"txt";
  return CString();
}

// `categories`: value 42 as ReadContactCategoryList gives it, which the
// sibling splits into one category each.
ItemWriteResult WriteThroughSibling(const ExportItem& item, ItemExportContext& context, const ContactValues& values,
                                    const CString& categories, const CString& earlier_failure,
                                    const std::vector<CString>& problems) {
  ContactRouteRequest request;
  request.work_folder = context.temp_folder;
  request.sibling_program = context.sibling_program;
  request.destination = context.destination_folder;
  request.target_folder = context.output_folder;
  if (item.body_kind != 0) {
    request.body_file = item.body_file;
    request.body_type = RouteBodyType(item);
  }
  request.values = values;
  if (!categories.IsEmpty()) request.values[kCategoriesValue] = categories;
  CString why;
  // The sibling is handed the folder by its path: a folder below the
  // destination that can no longer be reached without following a link
  // (one swapped in during the run) is not handed over.
  if (!context.output_folder.IsEmpty()) {
    const int folder = OpenWithoutFollowingLinks(context.output_folder.ToUtf8(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
      why = context.output_folder + u": " + FileCannotBeMadeReason(errno);
      if (!earlier_failure.IsEmpty()) why = earlier_failure + u"; " + why;
      return LogItemFailed(context, item.subject, why);
    }
    ::close(folder);
  }
  if (!SaveContactThroughSibling(request, &why)) {
    if (!earlier_failure.IsEmpty()) why = earlier_failure + u"; " + why;
    return LogItemFailed(context, item.subject, why);
  }
  return LogItemWritten(context, item, item.subject, u"Mail saving Items:-  ", problems);
}

void FillContact(IRdoMailWrap& output, const ExportItem& item, const ItemExportContext& context,
                 const ContactValues& values) {
  IRdoContactWrap contact = ContactFromObject(output);
  if (!contact) throw _com_error(E_NOINTERFACE, IRdoContactWrap::kIid, CString(u"the new item is no contact"));
  const bool subject_as_sender = item.layout == 2007 && context.export_kind == ExportKind::kListExport &&
                                 context.target.mode == ItemOutputMode::kPst;
  PutContactValues(contact, values, item.subject, item.layout, subject_as_sender);
  PutItemBody(contact, item);
  // A row date that does not parse sets no date.
  PutDateIfAny<IRdoMailWrap>(contact, item.date_text, {&IRdoMailWrap::PutDate113, &IRdoMailWrap::PutDate84});
  contact.PutFlag111(1);
  contact.PutFlag127(1);
}

}  // namespace

ItemWriteResult WriteContactItem(const ExportItem& source, ItemExportContext& context) {
  ContactValues values;
  CString categories, display_name;
  bool record_failed = false;
  {
    ItemRecordHolder record(source);
    values = ReadContactValues(record.get(), source.layout);
    categories = ReadContactCategoryList(record.get());
    display_name = ReadContactDisplayName(record.get());
    record_failed = record.read_failed();
  }
  ExportItem item = source;
  // The list export's 2010 contact without an RTF, HTML or text body takes
  // its display name as its plain-text body; Save Mailbox leaves that body
  // empty.
  if (item.layout != 2007 && context.export_kind == ExportKind::kListExport && item.body_kind == 0)
    item.cached_body_text = display_name;
  // The Save Mailbox export of the 2007 layout names and logs a contact
  // without a subject by its conversation topic; the list export keeps the
  // row's subject for the file name and puts the topic only as the subject.
  if (item.layout == 2007 && context.export_kind == ExportKind::kSaveMailbox && item.subject.IsEmpty())
    item.subject = values[6];
  std::vector<CString> problems;
  if (record_failed) problems.push_back(u"its record (unreadable): no contact values");

  const bool sibling_route = context.export_kind == ExportKind::kSaveMailbox && item.layout != 2007;
  if (context.target.mode == ItemOutputMode::kEml) {
    if (!sibling_route) return LogKindNotWritten(context, item);
    return WriteThroughSibling(item, context, values, categories, CString(), problems);
  }

  const CString label = ItemLabel(item.layout);
  OutputItem output = MakeItemOutput(item, context, ItemKindSpecFor(u"contact", item.layout));
  if (!output) {
    // The Save Mailbox export of a 2010 mailbox hands a contact it could
    // not make to the sibling program.
    if (sibling_route && !context.sibling_program.IsEmpty() && !context.output_folder.IsEmpty())
      return WriteThroughSibling(item, context, values, categories, output.failure, problems);
    return FinishItemOutput(item, context, output, label);
  }
  try {
    FillContact(output.item, item, context, values);
  } catch (const std::exception& error) {
    return LogItemFailed(context, item.subject, DescribeItemError(error));
  }
  return FinishItemOutput(item, context, output, item.subject, label, problems);
}
