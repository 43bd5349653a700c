#include "tests/export_files/checked_rows.h"

ListExportSettings CheckedRowsSettings(CMainDlgMembers& dialog, HTREEITEM folder, ListExportMode mode,
                                       const CString& layout, const CString& chosen_folder, const CString& temp_folder) {
  ListExportSettings settings;
  CCheckListCtrl& list = dialog.m_wndList;
  settings.mode = mode;
  settings.layout = layout;
  settings.list_row_count = list.GetItemCount();
  for (int index = 0; index < list.GetItemCount(); ++index) {
    list.SetCheck(index, TRUE);
    ListExportRow row;
    for (int column = 0; column < 11; ++column) row.columns[column] = list.GetItemText(index, column);
    row.list_index = index;
    settings.rows.push_back(row);
  }
  for (HTREEITEM up = dialog.m_wndTree.GetParentItem(folder); up && up != dialog.m_hRootItem;
       up = dialog.m_wndTree.GetParentItem(up))
    settings.selected_folder_parents.insert(settings.selected_folder_parents.begin(), dialog.m_wndTree.GetItemText(up));
  settings.selected_folder_name = dialog.m_wndTree.GetItemText(folder);
  settings.chosen_folder = chosen_folder;
  settings.dialog = &dialog;
  settings.temp_folder = temp_folder;
  return settings;
}
