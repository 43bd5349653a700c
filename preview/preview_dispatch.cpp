// The list click: row copy, attachment collection and the builder per item
// type and layout, with the tree and the list disabled while it runs.

#include "preview/preview_dispatch.h"

#include <string>
#include <unordered_map>

#include <cstdlib>

#include "preview/current_item.h"
#include "preview/item_previews.h"
#include "preview/mail_preview.h"
#include "store/attachment_spool.h"
#include "store/item_list_row.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

void CopyListRowToCurrentItem(CListCtrl& list, int row) {
  const ItemListRow texts = ReadItemListRow(list, row);
  g_ItemKey = texts.key;
  g_ItemType = texts.type;
  g_ItemSNo = texts.number;
  g_ItemRef = texts.reference;
  g_ItemFrom = texts.from;
  g_ItemSubject = texts.subject;
  g_ItemDate = texts.date;
  g_ItemAtt = texts.att;
  g_ItemTo = texts.to;
  g_ItemCc = texts.cc;
  g_ItemBcc = texts.bcc;
}

UINT PreviewItemThreadProc(LPVOID param) {
  auto* dialog = static_cast<CMainDlgMembers*>(param);
  g_WorkerDlg = dialog;
  CopyListRowToCurrentItem(dialog->m_wndList, dialog->m_wndList.GetSelectionMark());
  dialog->m_wndTree.EnableWindow(FALSE);
  dialog->m_wndList.EnableWindow(FALSE);
  // Tree and list come back however the preview ends, a stopped one too.
  struct EnableOnExit {
    CMainDlgMembers* dialog;
    ~EnableOnExit() {
      dialog->m_wndTree.EnableWindow(TRUE);
      dialog->m_wndList.EnableWindow(TRUE);
    }
  } enable_on_exit{dialog};
  PassPausePoint();  // Stop suspends the last worker started, this one included
  if (!g_ItemKey.IsEmpty()) {
    if (g_ExchangeVersion == u"2007") ShowItemPreview2007(*dialog, g_ItemKey);
    else if (g_ExchangeVersion == u"2010") ShowItemPreview2010(*dialog, g_ItemKey);
  }
  return 1;
}

CWinThread* StartItemPreview(CMainDlgMembers* dialog, std::function<void()> before) {
  dialog->m_wndTree.EnableWindow(FALSE);
  dialog->m_wndList.EnableWindow(FALSE);
  try {
    if (!before) return AfxBeginThread(PreviewItemThreadProc, dialog, THREAD_PRIORITY_NORMAL);
    return AfxBeginThread(
        [dialog, before]() -> UINT {
          before();
          return PreviewItemThreadProc(dialog);
        },
        THREAD_PRIORITY_NORMAL);
  } catch (...) {
    // A thread that cannot start shows no preview; the user can click again.
    dialog->m_wndTree.EnableWindow(TRUE);
    dialog->m_wndList.EnableWindow(TRUE);
    return nullptr;
  }
}

int ShowItemPreview2007(CMainDlgMembers& dialog, const CString& key) {
  g_ItemRecordNumber = g_ItemSNo.IsEmpty() ? 0 : std::atoi(g_ItemSNo.ToUtf8().c_str());
  g_ItemAttachmentKey = g_ItemRef;
  if (key.IsEmpty()) return 1;
  // The attachments folder is shared with the exports: held from emptying
  // it until the builder has read the saved files.
  CSpoolLock spool_lock;
  BeginItemAttachments();
  if (ItemCollectsAttachments(g_ItemType, g_ItemAttachmentKey))
    CollectAttachments(&dialog, g_ItemAttachmentKey);
  const int record = g_ItemRecordNumber;
  if (g_ItemType == u"activity") PreviewActivity2007(dialog, record, key);
  else if (g_ItemType == u"appointment") PreviewAppointment2007(dialog, record, key);
  else if (g_ItemType == u"task") PreviewTask2007(dialog, record, key);
  else if (g_ItemType == u"notes") PreviewNotes2007(dialog, record, key);
  else if (g_ItemType == u"contact") PreviewContact2007(dialog, record, key);
  else if (g_ItemType == u"distlist") PreviewDistList2007(dialog, record, key);
  else PreviewMail2007(dialog, record, key);
  return 1;
}

int ShowItemPreview2010(CMainDlgMembers& dialog, const CString& key) {
  // An item without a Body row of its own shows its list fields and says
  // that its body could not be read, never record 0's (another item's) body.
  g_ItemRecordNumber = -1;
  g_ItemAttachmentKey.Empty();
  g_ItemCc.Empty();
  g_ItemTo.Empty();
  g_ItemBcc.Empty();
  CString body_table = g_ItemRef;
  body_table.Replace(u"Folders", u"Body");
  if (!g_CurrentTable) OpenTableByName(g_ExportHandle, body_table, body_table.GetLength(), nullptr);
  if (const EmbeddedItemNode* node = FindEmbeddedItem(body_table, key)) {
    g_ItemRecordNumber = node->record_number;
    g_ItemAttachmentKey = node->embedded_key;
  }
  if (key.IsEmpty()) return 1;
  CSpoolLock spool_lock;  // as in the 2007 dispatcher
  BeginItemAttachments();
  if (ItemCollectsAttachments(g_ItemType, g_ItemAttachmentKey))
    ExtractMessageAttachments(&dialog, g_ItemAttachmentKey);
  const int record = g_ItemRecordNumber;
  if (g_ItemType == u"appointment") PreviewAppointment2010(dialog, record);
  else if (g_ItemType == u"task") PreviewTask2010(dialog, record);
  else if (g_ItemType == u"notes") PreviewNotes2010(dialog, record);
  else if (g_ItemType == u"contact") PreviewContact2010(dialog, record);
  else if (g_ItemType == u"distlist") PreviewDistList2010(dialog, record);
  else PreviewMail2010(dialog, record);
  return 1;
}
