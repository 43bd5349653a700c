// What a list export takes from the main window when Start is pressed: the
// checked rows of the item list and the selected tree folder. The export
// dialogs call these at Start; export-run and the tests call the same. No
// windows here: they read the controls' models.
#pragma once
#include "export/files/list_export_run.h"

class CMainDlgMembers;

// The checked rows of `dialog`'s item list, in list order, with the list's
// row count; the selected tree folder's names. Read on the user-interface
// thread at Start.
void CaptureListRows(CMainDlgMembers& dialog, ListExportSettings& settings);
void CaptureSelectedFolder(CMainDlgMembers& dialog, ListExportSettings& settings);
