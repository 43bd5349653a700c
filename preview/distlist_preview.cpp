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
#include "store/distlist_members.h"
#include "store/table_list.h"
#include "util/address_extract.h"
#include "util/spool_lock.h"
#include "util/utf16_file.h"
#include "util/util_globals.h"

namespace {

// "body.html": the members page, already HTML (record texts escaped).
void WriteMembersPage(const CString& members_html) {
  g_BodyFilePath = PathJoin(g_TempFolder, u"body.html");
  CUTF16File file;
  if (!file.Open(g_BodyFilePath, CFile::modeCreate | CFile::modeWrite)) return;
  if (!members_html.IsEmpty()) file.WriteString(members_html);
  file.Close();
}

// 2003/2007: each member read from its value of the member column (a
// one-off entry id, the same reading the exports use) as
// "name [address]" and a line break.
CString MembersHtml2007(edb_record_t* record) {
  CString html;
  for (const DistListMember& member : ReadDistListMembers(record, g_ColMsgMN81d8, nullptr))
    html += HtmlEscape(member.name) + u" [" + HtmlEscape(member.address) + u"]<br>";
  return html;
}

// 2010: the member column's text, cleaned, "SMTP" before each address
// turned into " [", one member per line.
CString MembersHtml2010(edb_record_t* record) {
  CString members = ColumnText(record, g_ColMsgMN81e9);
  if (members.IsEmpty()) return members;
  members = CleanRecipientList(members);
  members.Replace(u"SMTP", u" [");
  CString html = HtmlEscape(members);
  html.Replace(u",", u"<br>");
  return html;
}

int PreviewDistList(CMainDlgMembers& dialog, edb_table_t* table, int record_number, bool layout_2010) {
  CSpoolLock spool;
  if (layout_2010 && table) MapMessageColumns(table, nullptr);
  CString members_html;
  if (edb_record_t* record = ReadItemRecord(table, record_number)) {
    if (g_ItemFrom.IsEmpty()) g_ItemFrom = CleanRecipientList(ColumnText(record, g_ColMsgN67b5));
    SquareBrackets(g_ItemFrom);
    if (g_ItemSubject.IsEmpty()) g_ItemSubject = ColumnText(record, g_ColMsgS70);
    members_html = layout_2010 ? MembersHtml2010(record) : MembersHtml2007(record);
    FreeItemRecord(record);
  }
  WriteMembersPage(members_html);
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
