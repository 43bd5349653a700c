// Notes: the 2007 builder shows From and Subject above the body (a cached
// body read as HTML); the 2010 builder sends the browser to the body file.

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

int PreviewNotes2007(CMainDlgMembers& dialog, int record_number, const CString& item_key) {
  CSpoolLock spool;
  // g_BodyKind is a global that outlives one preview, so it is reset before the body is selected.
  g_BodyKind = 0;
  edb_record_t* record = ReadItemRecord(g_MsgTableHandle.get(), record_number);
  if (record) {
    if (g_ItemFrom.IsEmpty()) g_ItemFrom = CleanRecipientList(ColumnText(record, g_ColMsgN67b5));
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
  }
  // Must come before the pages are written, because the frameset takes its body frame from
  // g_BodyFilePath.
  SelectBody2007(record, item_key, CachedBodyForm::kItemHtml);
  FreeItemRecord(record);
  WriteFromSubjectPages(dialog, kNotesFrameLayout);
  return 1;
}

// The dispatcher passes -1 as `record_number` when the item has no Body row of its own.
int PreviewNotes2010(CMainDlgMembers& dialog, int record_number) {
  CSpoolLock spool;
  g_BodyKind = 0;
  edb_table_t* table = g_CurrentTable.get();
  if (table) MapMessageColumns(table, nullptr);
  edb_record_t* record = ReadItemRecord(table, record_number);
  BodyResult2010 body = SelectBody2010(record, BodyForm2010::kSpooled, /*stop_on_empty_rtf=*/true);
  FreeItemRecord(record);
  if (body == BodyResult2010::kStopPreview) return 0;
  // With no frameset there is no From or Subject header. The path goes to the browser as it is,
  // without BodyFrameSource, because it is not placed inside markup.
  dialog.m_wndBrowser.Navigate(g_BodyFilePath);
  return 1;
}
