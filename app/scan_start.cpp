// Starting the store's workers; see scan_start.h.
#include "app/scan_start.h"

#include "app/test_hooks.h"
#include "app/test_probe.h"

#include "preview/preview_dispatch.h"
#include "store/folder_listing.h"
#include "store/record_lists.h"
#include "store/scan_driver.h"

CWinThread* StartScanWorker(CMainDlgMembers* dialog) {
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
}

CWinThread* StartFolderListing(CMainDlgMembers* dialog, HTREEITEM item) {
  // The folder lists are searched by this handle; tree items carry no data.
  g_SelectedTreeItem = item;
  g_SelectedFolderName = dialog->m_wndTree.GetItemText(item);
  g_SelectedFolderPath = SelectedFolderPathOf(dialog->m_wndTree, item);
  dialog->m_wndTextProgress.SetWindowText(u"Loading ");
  // The previous folder's cached bodies go; the listing refills the cache.
  g_BodyTextCache.Clear();
  // Tree and list are disabled before the worker starts, so a second click
  // cannot start a second listing.
  BeginFolderListing(dialog);
  return AfxBeginThread(&LoadFolderItemsThreadProc, dialog, THREAD_PRIORITY_NORMAL);
}

CWinThread* StartPreviewWorker(CMainDlgMembers* dialog) { return StartItemPreview(dialog, TestPreviewHold()); }
