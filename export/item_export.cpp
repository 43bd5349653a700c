#include "export/item_export.h"

#include "export/item_frame.h"
#include "export/item_writers.h"

bool SaveMailboxWritesKind(int layout, const CString& writer_kind, ItemOutputMode mode) {
  if (mode != ItemOutputMode::kEml) return true;
  // EML is a mail form: the 2010 contact goes through the instruction route
  // (a .vcf); the other kinds with writers of their own have no EML form;
  // every other word goes to the mail writer, a 2010 journal entry among
  // them (that layout has no journal-entry writer).
  if (writer_kind == u"contact") return layout != 2007;
  for (const char16_t* kind : {u"appointment", u"task", u"notes", u"activity", u"distlist"})
    if (writer_kind == kind) return false;
  return true;
}

bool SkipKindNotWritten(const ExportItem& item, ItemExportContext& context) {
  if (context.export_kind != ExportKind::kSaveMailbox ||
      SaveMailboxWritesKind(item.layout, item.writer_kind, context.target.mode))
    return false;
  LogKindNotWritten(context, item);
  return true;
}

ItemWriteResult WriteExportItem(const ExportItem& item, ItemExportContext& context) {
  const CString& kind = item.writer_kind;
  if (SkipKindNotWritten(item, context)) return ItemWriteResult::kSkipped;
  if (kind == u"contact") return WriteContactItem(item, context);
  if (kind == u"appointment") return WriteAppointmentItem(item, context);
  if (kind == u"task") return WriteTaskItem(item, context);
  if (kind == u"notes") return WriteNoteItem(item, context);
  if (kind == u"activity") return WriteActivityItem(item, context);
  if (kind == u"distlist") return WriteDistListItem(item, context);
  return WriteMailItem(item, context);
}
