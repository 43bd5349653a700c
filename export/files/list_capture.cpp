// What a list export takes from the main window at Start; see list_capture.h.
#include "export/files/list_capture.h"

#include "store/folder_listing.h"
#include "store/main_dialog_members.h"
#include "store/store_globals.h"

void CaptureListRows(CMainDlgMembers& dialog, ListExportSettings& settings) {
  const CCheckListCtrl& list = dialog.m_wndList;
  settings.rows.clear();
  const int count = list.GetItemCount();
  settings.list_row_count = count;
  for (int index = 0; index < count; ++index) {
    if (!list.GetCheck(index)) continue;
    settings.rows.push_back(ListExportRow{ReadItemListRow(list, index), index});
  }
}

void CaptureSelectedFolder(CMainDlgMembers& dialog, ListExportSettings& settings) {
  settings.selected_folder_parents.clear();
  settings.selected_folder_name.Empty();
  const CFolderTreeCtrl1& tree = dialog.m_wndTree;
  HTREEITEM item = g_SelectedTreeItem;
  if (!item || item == dialog.m_hRootItem) return;
  settings.selected_folder_name = tree.GetItemText(item);
  // The ancestors below the root (the database path), mailbox first. The
  // walk is bounded by the tree's own depth; a cycle cannot occur in a tree
  // but the bound costs nothing.
  std::vector<CString> parents;
  for (HTREEITEM parent = tree.GetParentItem(item); parent && parent != dialog.m_hRootItem && parents.size() < 4096;
       parent = tree.GetParentItem(parent))
    parents.push_back(tree.GetItemText(parent));
  settings.selected_folder_parents.assign(parents.rbegin(), parents.rend());
}
