// Starting the workers from the main window: the scan of an opened
// database, the listing of a selected folder and the preview of a clicked
// item. All run on worker threads that report into the dialog's controls
// (CMainDlgMembers).
#pragma once
#include "platform/ui/afxwin.h"
#include "store/main_dialog_members.h"

// Starts the scan of g_EdbPath with the layout in g_ExchangeVersion, at the
// highest priority; returns the worker.
CWinThread* StartScanWorker(CMainDlgMembers* dialog);

// Starts the listing of the folder behind `item`; returns the worker.
CWinThread* StartFolderListing(CMainDlgMembers* dialog, HTREEITEM item);

// Starts the preview of the list's selected row (tree and list disabled
// first); returns the worker, or nullptr when none was started.
CWinThread* StartPreviewWorker(CMainDlgMembers* dialog);
