// The settings the list export's dialogs take at Start when every row of
// the listed folder is checked: shared by the tests that run the list
// export on a scanned sample.
#pragma once
#include "export/files/list_export_run.h"
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// Checks every row of dialog's item list (the folder `folder` listed) and
// returns the settings of a run in `mode` into `chosen_folder`: the rows,
// the folder's tree path below the root, the scan's temporary folder.
ListExportSettings CheckedRowsSettings(CMainDlgMembers& dialog, HTREEITEM folder, ListExportMode mode,
                                       const CString& layout, const CString& chosen_folder, const CString& temp_folder);
