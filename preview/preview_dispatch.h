// A click on a row of the item list: the row is copied into the current-item
// globals and the builder for the item's type and the store layout runs. The
// 2013 layout has no preview.
#pragma once
#include <functional>

#include "platform/base/CString.h"
#include "platform/base/thread.h"
#include "store/main_dialog_members.h"

// Copies the 11 column texts of `row` into g_ItemKey ... g_ItemBcc (empty
// texts when there is no such row).
void CopyListRowToCurrentItem(CListCtrl& list, int row);

// The preview thread of a list click (param: the main dialog). Copies the
// selection-mark row, keeps the tree and the list disabled while the
// builder runs, and dispatches by g_ExchangeVersion. Returns 1.
UINT PreviewItemThreadProc(LPVOID dialog);

// The list's click handler (user-interface thread): disables the tree and
// the list at once, so a fast second click never starts a second preview
// while this one reads the lists, then starts PreviewItemThreadProc at
// normal priority. The thread, which the dialog keeps as its worker; null
// (tree and list enabled again) when it cannot be started. `before`, when
// given, runs first on the thread (a window test's hold).
CWinThread* StartItemPreview(CMainDlgMembers* dialog, std::function<void()> before = nullptr);

// The dispatchers of the 2003/2007 and 2010 layouts (return 1). The 2010
// one works on g_ItemRef; `key` is g_ItemKey.
int ShowItemPreview2007(CMainDlgMembers& dialog, const CString& key);
int ShowItemPreview2010(CMainDlgMembers& dialog, const CString& key);

