// Starting the store's workers; see scan_start.h.
#include "app/scan_start.h"

#include "app/test_probe.h"

#if __has_include("store/folder_listing.h")
#include "store/folder_listing.h"
#include "store/record_lists.h"
#define TW_HAVE_LISTING 1
#endif

#if __has_include("store/scan_driver.h")
#include "store/scan_driver.h"
#define TW_HAVE_SCAN 1
#endif

CWinThread* StartScanWorker(CMainDlgMembers* dialog) {
#ifdef TW_HAVE_SCAN
  const int delay_ms = TestScanStartDelayMs();
  return AfxBeginThread(
      [dialog, delay_ms]() -> UINT {
        // Only under a window test: wait at the pause gate before scanning.
        for (int waited = 0; waited < delay_ms; waited += 10) {
          PassPausePoint();
          Sleep(10);
        }
        return ScanThreadProc(dialog);
      },
      THREAD_PRIORITY_HIGHEST);
#else
  (void)dialog;
  return nullptr;
#endif
}

#ifdef TW_HAVE_LISTING
bool FolderListingAvailable() { return true; }

CWinThread* StartFolderListing(CMainDlgMembers* dialog, HTREEITEM item) {
  // The folder lists are searched by this handle; tree items carry no data.
  g_SelectedTreeItem = item;
  dialog->m_wndTextProgress.SetWindowText(u"Loading ");
  // The previous folder's cached bodies go; the listing refills the cache.
  g_BodyTextCache.Clear();
  // Tree and list are disabled before the worker starts, so a second click
  // cannot start a second listing.
  BeginFolderListing(dialog);
  return AfxBeginThread(&LoadFolderItemsThreadProc, dialog, THREAD_PRIORITY_NORMAL);
}
#else
bool FolderListingAvailable() { return false; }

CWinThread* StartFolderListing(CMainDlgMembers*, HTREEITEM) { return nullptr; }
#endif
