/*
 * Turns a dialog whose list is already filled into export settings, leaving its rows checked; an
 * empty list simply checks nothing.
 */
#include "tests/export_files/checked_rows.h"

#include "export/files/list_capture.h"
#include "store/folder_listing.h"

ListExportSettings CheckedRowsSettings(CMainDlgMembers& dialog, HTREEITEM folder, ListExportMode mode,
                                       const CString& layout, const CString& chosen_folder, const CString& temp_folder) {
  // Checked and captured as the user's clicks and the dialog's Start do.
  for (int index = 0; index < dialog.m_wndList.GetItemCount(); ++index) dialog.m_wndList.SetCheck(index, TRUE);
  // The folder is passed on only through this global, which stays set after the return.
  g_SelectedTreeItem = folder;
  ListExportSettings settings;
  settings.mode = mode;
  settings.layout = layout;
  CaptureListRows(dialog, settings);
  CaptureSelectedFolder(dialog, settings);
  settings.chosen_folder = chosen_folder;
  // Only the address is kept, so the dialog must outlive the returned settings.
  settings.dialog = &dialog;
  settings.temp_folder = temp_folder;
  return settings;
}
