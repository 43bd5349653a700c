// The item list of a folder: when a folder of the tree is selected, its
// items are listed in the main dialog's list, one ItemListRow per item.
// The 2010 and 2013 layouts read a mailbox's message tables once (the first
// time one of its folders is listed) into g_MessageList and then list the
// messages of the selected folder from it.
//
// Runs on the folder-listing worker; passes the pause gate once per row.
#pragma once
#include "platform/base/CString.h"
#include "platform/base/wintypes.h"
#include "store/item_list_row.h"
#include "store/main_dialog_members.h"
#include "store/record_lists.h"

// The folder to list; set on the user-interface thread before the worker starts.
extern HTREEITEM g_SelectedTreeItem;
// Its tree text, and the texts of its ancestors from the mailbox down, each
// followed by "\\" and led by one "\\" (the database path, the root item's
// text, is left out): "\\" for a mailbox, "\\Anna Berg\\" for its Inbox.
// The list export names its destination folder by them.
extern CString g_SelectedFolderName;
extern CString g_SelectedFolderPath;

// g_SelectedFolderPath of `item` in `tree`.
CString SelectedFolderPathOf(const CFolderTreeCtrl1& tree, HTREEITEM item);

// Called on the user-interface thread before the listing worker is
// started: the tree and the list are disabled at once, so a fast second
// click never starts a second listing. The listing enables them again.
void BeginFolderListing(CMainDlgMembers* dialog);

// Thread procedure: g_WorkerDlg = dialog; lists g_SelectedTreeItem when set. 1.
UINT LoadFolderItemsThreadProc(LPVOID dialog);

// Empties the list and fills it with the items of the folder whose tree item
// is given; the tree and the list are enabled again at the end, and then,
// when tables this listing read are named in the reader's damage log and
// nothing has told of them yet (see store/damage_notice.h), a box says how
// many. g_CurrentTable is released (the next preview opens its table
// again). Always 1, except that a stop request (WorkerStopRequested) ends
// it. A mailbox whose tables a stop or a failure interrupted is neither
// marked loaded nor left half in the lists; a failure clears the status
// line and adds no box of its own.
int LoadFolderItems(CMainDlgMembers* dialog, HTREEITEM tree_item);

// The folder reference of a 2010/2013 folder node: its table name, or
// "Folders-" + id (2013: "Folder-" + id) when that name is exactly
// "Folders" ("Folder").
CString FolderReference(const FolderNode& folder, bool layout_2013);
// Whether a message of g_MessageList belongs to the folder.
bool MessageBelongsToFolder(const MessageNode& message, const FolderNode& folder, bool layout_2013);
