// The folder listing of the three layouts (the 2007 rows: item_rows_2007).
#include "store/folder_listing.h"

#include <vector>

#include "platform/base/dispatcher.h"
#include "platform/base/thread.h"
#include "store/damage_notice.h"
#include "store/dialog_report.h"
#include "store/item_rows_2007.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/table_list.h"
#include "util/util_globals.h"

HTREEITEM g_SelectedTreeItem = nullptr;
CString g_SelectedFolderName;
CString g_SelectedFolderPath;

CString SelectedFolderPathOf(const CFolderTreeCtrl1& tree, HTREEITEM item) {
  CString path = tree.GetAncestorPath(item);
  // Only the leading root text goes: a folder that happens to be named like
  // the database path keeps its name.
  HTREEITEM root = item;
  while (root && tree.GetParentItem(root)) root = tree.GetParentItem(root);
  const CString root_text = root && root != item ? tree.GetItemText(root) : CString();
  if (!root_text.IsEmpty() && path.Left(root_text.GetLength()) == root_text) path = path.Mid(root_text.GetLength());
  if (path.IsEmpty() || path[0] != u'\\') path = u"\\" + path;
  return path;
}

void BeginFolderListing(CMainDlgMembers* dialog) {
  if (!dialog) return;
  dialog->m_wndTree.EnableWindow(FALSE);
  dialog->m_wndList.EnableWindow(FALSE);
}

UINT LoadFolderItemsThreadProc(LPVOID dialog) {
  g_WorkerDlg = static_cast<CMainDlgMembers*>(dialog);
  if (g_SelectedTreeItem) LoadFolderItems(g_WorkerDlg, g_SelectedTreeItem);
  return 1;
}

CString FolderReference(const FolderNode& folder, bool layout_2013) {
  const char16_t* bare = layout_2013 ? u"Folder" : u"Folders";
  if (folder.folder_table_name == bare) return CString(bare) + u"-" + folder.folder_id;
  return folder.folder_table_name;
}

bool MessageBelongsToFolder(const MessageNode& message, const FolderNode& folder, bool layout_2013) {
  if (message.folder_id != folder.folder_id) return false;
  CString table = message.source_table;
  if (layout_2013) {
    table.Replace(u"Message", u"Folder");
  } else {
    table.Replace(u"MsgHeader", u"Folders");
  }
  return table == FolderReference(folder, layout_2013);
}

namespace {

// Reads the message tables of the folder's mailbox (a public store: of the
// folder) into the record lists, once per header table (a failed read is
// not retried), and adds the name of each table it starts to read to
// `tables_read`. A read that ends part-way, stopped or failed, marks
// nothing loaded and leaves nothing behind: the next listing reads the
// tables again from their start instead of adding to half a mailbox. A
// failed read clears the status line as a whole read does.
void LoadMailboxMessages(CMainDlgMembers* dialog, const FolderNode& folder, bool layout_2013,
                         std::vector<CString>* tables_read) {
  const bool private_store = g_StoreKind == u"private";
  CString headers, bodies;
  if (!private_store) {
    headers = CString(u"MsgHeader-") + folder.folder_id;
    bodies = CString(u"Body-") + folder.folder_id;
  } else if (layout_2013) {
    headers = folder.folder_table_name;
    headers.Replace(u"Folder", u"Message");
  } else {
    headers = folder.folder_table_name;
    headers.Replace(u"Folders", u"MsgHeader");
    bodies = folder.folder_table_name;
    bodies.Replace(u"Folders", u"Body");
  }
  for (const ValueNode& loaded : g_LoadedMailboxList)
    if (loaded.value == headers) return;
  try {
    ReportStatus(dialog, u"Please wait... Loading Mailbox Header Informations");
    tables_read->push_back(headers);
    if (layout_2013 && private_store)
      ReadMessages2013ByName(dialog, g_ExportHandle, headers, nullptr);
    else
      ReadMessageHeaders2010ByName(dialog, g_ExportHandle, headers, nullptr);
    ReportStatus(dialog, u"Please wait... Loading Mailbox Body Informations");
    if (!bodies.IsEmpty()) {
      tables_read->push_back(bodies);
      ReadBodyRowsByName(dialog, g_ExportHandle, bodies, nullptr);
    }
  } catch (const WorkerStopRequested&) {
    ForgetMessageTableRows(headers, bodies);
    throw;
  } catch (...) {
    ForgetMessageTableRows(headers, bodies);
    ReportStatus(dialog, u"");
    throw;
  }
  AppendValueNode(g_LoadedMailboxList, headers);
  ReportStatus(dialog, u"");
}

void EnableTreeAndList(CMainDlgMembers* dialog) {
  dialog->m_wndList.EnableWindow(TRUE);
  dialog->m_wndTree.EnableWindow(TRUE);
}

void ListMessagesOfFolder(CMainDlgMembers* dialog, const FolderNode& folder, bool layout_2013, int* last_row,
                          std::vector<CString>* tables_read) {
  LoadMailboxMessages(dialog, folder, layout_2013, tables_read);
  const CString reference = FolderReference(folder, layout_2013);
  for (const MessageNode& message : g_MessageList) {
    PassPausePoint();
    if (!MessageBelongsToFolder(message, folder, layout_2013)) continue;
    ++*last_row;
    ItemListRow row;
    row.key = message.key;
    row.type = message.item_kind;
    row.number.Format(u"%d", *last_row + 1);
    row.reference = reference;
    row.from = message.sender;
    row.subject = message.subject;
    row.date = message.date;
    row.att = message.has_attachments;
    row.Column(kItemColumnFolderId) = message.folder_id;
    row.Column(kItemColumnMailboxName) = folder.mailbox_name;
    row.Column(kItemColumnFolderName) = folder.display_name;
    InsertItemListRow(dialog->m_wndList, *last_row, row);
  }
}

}  // namespace

int LoadFolderItems(CMainDlgMembers* dialog, HTREEITEM tree_item) {
  if (!dialog) return 1;
  dialog->m_wndList.DeleteAllItems();
  g_CurrentTable.reset();
  dialog->m_wndTree.EnableWindow(FALSE);
  dialog->m_wndList.EnableWindow(FALSE);
  std::vector<CString> tables_read;
  try {
    if (g_ExchangeVersion == u"2010" || g_ExchangeVersion == u"2013") {
      const bool layout_2013 = g_ExchangeVersion == u"2013";
      int last_row = -1;
      for (const FolderNode& folder : g_FolderList) {
        if (folder.tree_item && folder.tree_item == tree_item)
          ListMessagesOfFolder(dialog, folder, layout_2013, &last_row, &tables_read);
      }
      if (last_row >= 0) dialog->m_wndList.SetFocus();
    } else if (g_ExchangeVersion == u"2007") {
      for (const FolderNode2007& folder : g_FolderList2007) {
        if (folder.tree_item != tree_item) continue;
        for (const TableListNode* table : FolderTables2007(folder.folder_id)) tables_read.push_back(table->name);
        ListFolderTable2007(dialog, g_ExportHandle, folder.folder_id, folder.folder_id.GetLength(), nullptr);
      }
    }
  } catch (const WorkerStopRequested&) {
    // A stopped listing ends its worker; tree and list come back first.
    EnableTreeAndList(dialog);
    throw;
  } catch (...) {
    // A listing that fails part-way keeps the rows it listed.
  }
  // The scan never reads the message tables (nor a 2007 folder's own
  // table): damage met there is first met here, and rows it cost would
  // otherwise be missing without a sign.
  const int damaged = TakeUncountedDamage(g_ExportHandle, tables_read);
  // Tree and list come back and then the box shows, in one call on the
  // window thread: two calls from here could reach it in either order, and
  // the box must never stand over a greyed tree.
  UiDispatcher().Invoke([&] {
    EnableTreeAndList(dialog);
    if (damaged) ShowDamageOrEndBox(IncompleteTablesSentence(damaged));
  });
  return 1;
}
