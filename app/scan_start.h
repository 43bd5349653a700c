// Starting the store's workers from the main window: the scan of an opened
// database and the listing of a selected folder. Both run on worker threads
// that report into the dialog's controls (CMainDlgMembers).
#pragma once
#include "platform/ui/afxwin.h"
#include "store/main_dialog_members.h"

// Starts the scan of g_EdbPath with the layout in g_ExchangeVersion, at the
// highest priority; returns the worker, or nullptr when this build has no
// scan.
CWinThread* StartScanWorker(CMainDlgMembers* dialog);

// True when this build has the folder listing.
bool FolderListingAvailable();
// Starts the listing of the folder behind `item`; nullptr without one.
CWinThread* StartFolderListing(CMainDlgMembers* dialog, HTREEITEM item);
