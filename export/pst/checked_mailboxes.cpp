// The Save Mailbox selection: the mailboxes of the main tree's checked
// folders, and the split combo's sizes.
#include <algorithm>

#include "export/pst/save_mailbox_run.h"
#include "store/record_lists.h"

namespace {

// The tree items (and their texts) from the level below the mailbox down
// to `item` into folder.levels and folder.level_items (the mailbox item is
// the one whose parent is a child of no item, that is the child of the
// database's root item). Empty when the item is not under a mailbox.
void LevelsBelowMailbox(const CTreeCtrl& tree, HTREEITEM item, SaveMailboxFolder& folder) {
  folder.levels.clear();
  folder.level_items.clear();
  // A tree deeper than this is damage, not a folder path (bounded walk).
  constexpr int kMaxDepth = 4096;
  for (int depth = 0; item && depth < kMaxDepth; ++depth) {
    HTREEITEM parent = tree.GetParentItem(item);
    if (!parent) {  // item is the root itself
      folder.levels.clear();
      folder.level_items.clear();
      return;
    }
    if (!tree.GetParentItem(parent)) break;  // item is the mailbox
    folder.levels.push_back(tree.GetItemText(item));
    folder.level_items.push_back(item);
    item = parent;
  }
  std::reverse(folder.levels.begin(), folder.levels.end());
  std::reverse(folder.level_items.begin(), folder.level_items.end());
}

// 2007: the folder's levels from its key "\" + name per level, when the
// tree cannot give them (no tree item).
std::vector<CString> LevelsOfKey(const CString& key) {
  std::vector<CString> levels;
  int start = 0;
  while (start <= key.GetLength()) {
    int end = key.Find(u'\\', start);
    if (end < 0) end = key.GetLength();
    if (end > start) levels.push_back(key.Mid(start, end - start));
    start = end + 1;
  }
  return levels;
}

struct CheckedFolder {
  CString mailbox_name, mailbox_number;
  SaveMailboxFolder folder;
};

// Groups the checked folders (in folder-list order) by mailbox number: the
// mailbox of the last checked folder first, as the command's list (pushed
// in front, duplicates after the first dropped) orders them.
std::vector<SaveMailboxSelection> GroupByMailbox(const std::vector<CheckedFolder>& checked) {
  std::vector<SaveMailboxSelection> mailboxes;
  for (auto it = checked.rbegin(); it != checked.rend(); ++it) {
    const bool known = std::any_of(mailboxes.begin(), mailboxes.end(), [&](const SaveMailboxSelection& m) {
      return m.number == it->mailbox_number;
    });
    if (!known) mailboxes.push_back({it->mailbox_name, it->mailbox_number, {}});
  }
  for (const CheckedFolder& entry : checked)
    for (SaveMailboxSelection& mailbox : mailboxes)
      if (mailbox.number == entry.mailbox_number && mailbox.display_name == entry.mailbox_name) {
        mailbox.folders.push_back(entry.folder);
        break;
      }
  return mailboxes;
}

}  // namespace

std::optional<std::uint64_t> SplitBytesOfEntry(const CString& entry) {
  static const char16_t* const kEntries[] = {u"1GB", u"2GB", u"3GB", u"4GB", u"5GB"};
  for (std::uint64_t n = 1; n <= 5; ++n)
    if (entry == kEntries[n - 1]) return n * 1073741824ull;
  return std::nullopt;
}

std::vector<SaveMailboxSelection> CollectCheckedMailboxes(const CMainDlgMembers& dialog, const CString& layout) {
  const CFolderTreeCtrl1& tree = dialog.m_wndTree;
  std::vector<CheckedFolder> checked;
  if (layout == u"2007") {
    for (const FolderNode2007& node : g_FolderList2007) {
      if (!node.tree_item || tree.GetItemCheck(node.tree_item) != 1 || node.mailbox_name.IsEmpty()) continue;
      if (node.folder_name.IsEmpty() || node.folder_key.IsEmpty()) continue;  // not a folder the walk takes
      SaveMailboxFolder folder;
      LevelsBelowMailbox(tree, node.tree_item, folder);
      if (folder.levels.empty()) folder.levels = LevelsOfKey(node.folder_key);
      folder.kind = node.folder_kind;
      folder.folder_id = node.folder_id;
      folder.folder_key = node.folder_key;
      folder.tree_item = node.tree_item;
      checked.push_back({node.mailbox_name, node.mailbox_number, folder});
    }
  } else if (layout == u"2010" || layout == u"2013") {
    for (const FolderNode& node : g_FolderList) {
      if (!node.tree_item || tree.GetItemCheck(node.tree_item) != 1 || node.mailbox_name.IsEmpty()) continue;
      if (node.folder_table_name.IsEmpty()) continue;
      SaveMailboxFolder folder;
      LevelsBelowMailbox(tree, tree.GetParentItem(node.tree_item), folder);
      folder.levels.push_back(node.display_name);
      folder.level_items.push_back(node.tree_item);
      folder.kind = node.folder_kind;
      folder.folder_id = node.folder_id;
      folder.folder_table_name = node.folder_table_name;
      folder.tree_item = node.tree_item;
      checked.push_back({node.mailbox_name, node.mailbox_number, folder});
    }
  }
  return GroupByMailbox(checked);
}
