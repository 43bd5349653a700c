#include "export/item_export.h"

#include "export/item_writers.h"

ItemWriteResult WriteExportItem(const ExportItem& item, ItemExportContext& context) {
  const CString& kind = item.writer_kind;
  if (kind == u"contact") return WriteContactItem(item, context);
  if (kind == u"appointment") return WriteAppointmentItem(item, context);
  if (kind == u"task") return WriteTaskItem(item, context);
  if (kind == u"notes") return WriteNoteItem(item, context);
  if (kind == u"activity") return WriteActivityItem(item, context);
  if (kind == u"distlist") return WriteDistListItem(item, context);
  return WriteMailItem(item, context);
}
