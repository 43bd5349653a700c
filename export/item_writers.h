// The writer of each item kind. Each takes the item and the export's
// context as item_export.h states (contract there) and serves both exports
// and both layouts; WriteExportItem picks one by the item's writer kind.
#pragma once
#include "export/item_export.h"

ItemWriteResult WriteMailItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteContactItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteAppointmentItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteTaskItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteNoteItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteActivityItem(const ExportItem& item, ItemExportContext& context);
ItemWriteResult WriteDistListItem(const ExportItem& item, ItemExportContext& context);
