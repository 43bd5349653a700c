// The folder placement of the 2010 and 2013 readers; see folder_placement.h.
#include "store/folder_placement.h"

#include "store/store_globals.h"

// The record is taken by value because its mailbox fields are rewritten for each match. The loop
// does not stop at the first match, so a number shared by two mailboxes places the folder under
// both.
void PlaceFolderRecord(CMainDlgMembers* dialog, FolderRecord folder, const CString& table_name,
                       const FolderPlacementRule& rule) {
  for (const MailboxNode& mailbox : g_MailboxList) {
    if (mailbox.number != folder.mailbox_number) continue;
    g_CurrentMailboxKey = mailbox.display_name;
    folder.mailbox_name = mailbox.display_name;
    folder.mailbox_item = mailbox.tree_item;
    if (!rule.top_level) {
      if (rule.kept_if_nested) AppendFolderRecord(g_FolderRecords, folder);
      continue;
    }
    // The mailbox fields and g_CurrentMailboxKey are already set here, even for a folder that is
    // then left out.
    if (rule.hidden_if_top_level || (rule.needs_mailbox_item && !mailbox.tree_item) || !dialog) continue;
    // The new tree item goes into a copy, so an item made under one mailbox does not stay in the
    // record used for the next.
    FolderRecord root = folder;
    root.tree_item = dialog->m_wndTree.InsertFolderItem(mailbox.tree_item, folder.display_name, folder.folder_kind);
    dialog->m_hMailboxItem = root.tree_item;
    AppendFolderRecord(g_RootFolderRecords, root);
    FolderNode node{folder.folder_id_list, folder.parent_id, folder.mailbox_number, mailbox.display_name,
                    table_name,           folder.display_name, folder.folder_kind,  root.tree_item};
    AppendFolderNode(g_FolderList, node);
    // The nested placement finds children by the id form parents are compared with.
    node.folder_id = folder.folder_id_key;
    AppendFolderNode(g_RootFolderList, node);
  }
}
