// 2003/2007 folder tree: sort the path keys, split them, place each folder.
#include "store/folder_tree_2007.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/thread.h"
#include "store/dialog_report.h"
#include "store/record_lists.h"
#include "util/string_functions.h"

namespace {

struct PlacedFolder {
  HTREEITEM item = nullptr;
  CString key;  // "\" + name per level
};

// The pieces of a path between "/" (empty pieces count).
std::vector<CString> SplitPath(const CString& path, const char* separator) {
  std::vector<std::string> pieces;
  SplitString(pieces, path.ToUtf8(), separator);
  std::vector<CString> result;
  result.reserve(pieces.size());
  for (const std::string& piece : pieces) result.push_back(CString::FromUtf8(piece));
  return result;
}

CString DisplayNameOfFolder(const CString& folder_id, const CString& fallback) {
  CString name = fallback;
  for (const FolderRecord2007& record : g_FolderRecords2007) {
    if (record.folder_id == folder_id) name = record.display_name;  // the last match wins
  }
  name.Remove(u'/');
  return name;
}

void PlaceMailboxFolders(CMainDlgMembers* dialog, const MailboxNode& mailbox) {
  CSortStringArray paths;
  for (const FolderRecord2007& record : g_FolderRecords2007) {
    if (record.mailbox_number == mailbox.number) paths.Add(CleanFolderPathKey(record.path_key));
  }
  paths.Sort();
  // Folders placed in this mailbox, by their path without the suffix.
  std::unordered_map<std::u16string, PlacedFolder> placed;
  for (HTREEITEM& slot : dialog->m_hLevelParent) slot = nullptr;

  for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
    PassPausePoint();
    const CString path = paths.GetAt(i);
    const std::vector<CString> pieces = SplitPath(path, "/");
    const int depth = static_cast<int>(pieces.size()) - 1;
    const std::vector<CString> parts = SplitPath(pieces.back(), "+");
    CString name = pieces.back(), kind, folder_id;
    int record_number = 0;
    if (parts.size() == 4) {
      name = parts[0];
      kind = parts[1];
      record_number = std::atoi(parts[2].ToUtf8().c_str());
      folder_id = parts[3];
    }
    // The path as its children see it: every piece, the last without its suffix.
    CString own_path, parent_path;
    for (int p = 0; p < depth; ++p) parent_path += (p ? u"/" : u"") + pieces[static_cast<size_t>(p)];
    own_path = parent_path + (depth > 0 ? u"/" : u"") + name;
    if (parts.size() == 4) name = DisplayNameOfFolder(folder_id, name);

    ReportStatus(dialog, CString(u"Status: (Step 4/7) Rebuild mailbox folders informations ( ") + name + u")");
    if (depth < 1 || depth > CMainDlgMembers::kLevelParents) continue;

    HTREEITEM parent = mailbox.tree_item;
    CString parent_key;
    if (depth > 1) {
      auto found = placed.find(parent_path.str());
      if (found != placed.end()) {
        parent = found->second.item;
        parent_key = found->second.key;
      }
    }
    FolderNode2007 node;
    node.mailbox_number = mailbox.number;
    node.mailbox_name = mailbox.display_name;
    node.mailbox_owner = mailbox.owner_name;
    node.folder_id = folder_id;
    node.folder_name = name;
    node.folder_kind = kind;
    node.tree_item = dialog->m_wndTree.InsertFolderItem(parent, name, kind.IsEmpty() ? nullptr : kind.GetString());
    node.folder_key = parent_key + u"\\" + name;
    node.record_number = record_number;
    node.depth = depth;
    dialog->m_hLevelParent[depth - 1] = node.tree_item;
    placed[own_path.str()] = PlacedFolder{node.tree_item, node.folder_key};
    AppendFolderNode2007(g_FolderList2007, node);
  }
}

}  // namespace

CString CleanFolderPathKey(const CString& path_key) {
  CString key = path_key;
  key.Replace(u"%26", u"&");
  key.Replace(u'%', u'_');
  key.Replace(u'.', u'_');
  for (char16_t gone : std::u16string_view(u",?()")) key.Remove(gone);
  return key;
}

void RebuildFolderTree2007(CMainDlgMembers* dialog) {
  if (!dialog) return;
  for (const MailboxNode& mailbox : g_MailboxList) PlaceMailboxFolders(dialog, mailbox);
}
