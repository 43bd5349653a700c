// The folder tree of the single-table layout, rebuilt from the sorted path
// keys of g_FolderRecords2007, mailbox by mailbox.
#pragma once
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// Inserts each mailbox's folders (depth 1 to 26) into the tree and
// g_FolderList2007. A folder's parent is the folder whose path is its own
// path without the last piece (so "X/Z" hangs under "X" even when a sibling
// "X-Y" sorts between them); a folder whose parent path has no item in this
// mailbox hangs under the mailbox item. Reports each folder on the status
// line.
void RebuildFolderTree2007(CMainDlgMembers* dialog);

// The path key as it is sorted: "%26" to "&", "%" and "." to "_", and ",",
// "?", "(" and ")" removed.
CString CleanFolderPathKey(const CString& path_key);
