// Distribution lists: the members, one per line, in a body page of their
// own; sender and subject above them.

#include "platform/base/paths.h"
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
#include "util/utf16_file.h"
#include "util/util_globals.h"

namespace {

// "body.html": one member per line. The members are record values, so they
// are escaped before the line breaks go in.
void WriteMembersPage(const CString& members) {
  g_BodyFilePath = PathJoin(g_TempFolder, u"body.html");
  CUTF16File file;
  if (!file.Open(g_BodyFilePath, CFile::modeCreate | CFile::modeWrite)) return;
  if (!members.IsEmpty()) {
    CString lines = HtmlEscape(members);
    lines.Replace(u",", u"<br>");
    file.WriteString(lines);
  }
  file.Close();
}

int PreviewDistList(CMainDlgMembers& dialog, edb_table_t* table, int record_number, bool layout_2010) {
  CSpoolLock spool;
  if (layout_2010 && table) MapMessageColumns(table, nullptr);
  CString members;
  if (edb_record_t* record = ReadItemRecord(table, record_number)) {
    if (g_ItemFrom.IsEmpty()) g_ItemFrom = CleanRecipientList(ColumnText(record, g_ColMsgN67b5));
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
    members = ColumnText(record, layout_2010 ? g_ColMsgMN81e9 : g_ColMsgMN81d8);
    if (layout_2010 && !members.IsEmpty()) {
      members = CleanRecipientList(members);
      members.Replace(u"SMTP", u" [");
    }
    FreeItemRecord(record);
    if (!layout_2010 && !members.IsEmpty()) {
      members.Replace(u",", u"],");
      members.Replace(u"SMTP", u" [");
    }
  }
  WriteMembersPage(members);
  WriteFromSubjectPages(dialog, kNotesFrameLayout);
  return 1;
}

}  // namespace

int PreviewDistList2007(CMainDlgMembers& dialog, int record_number, const CString&) {
  return PreviewDistList(dialog, g_MsgTableHandle.get(), record_number, false);
}

int PreviewDistList2010(CMainDlgMembers& dialog, int record_number) {
  return PreviewDistList(dialog, g_CurrentTable.get(), record_number, true);
}
