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

// What placing a folder looks up in g_FolderRecords2007, gathered in one
// pass before any folder is placed: a walk over every record per folder
// made the rebuild quadratic in the store's folder count.
struct FolderRecordIndex2007 {
  // Display name by folder id; of records sharing an id the last one wins.
  std::unordered_map<std::u16string, CString> display_name_by_id;
  // Each mailbox's cleaned path keys, in record order.
  std::unordered_map<std::u16string, std::vector<CString>> path_keys_by_mailbox;
};

FolderRecordIndex2007 IndexFolderRecords2007() {
  FolderRecordIndex2007 index;
  for (const FolderRecord2007& record : g_FolderRecords2007) {
    index.display_name_by_id.insert_or_assign(record.folder_id.str(), record.display_name);
    index.path_keys_by_mailbox[record.mailbox_number.str()].push_back(CleanFolderPathKey(record.path_key));
  }
  return index;
}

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

// One sorted path key taken apart: "/A/B/Name+kind+record+id".
struct FolderPathKey2007 {
  int depth = 0;           // pieces after the leading empty one
  CString name;            // the last piece, or its name part when it has all four parts
  CString kind, folder_id;
  int record_number = 0;
  bool has_parts = false;  // the last piece has name, kind, record number and id
  CString parent_path;     // the pieces before the last, joined by "/"
  CString own_path;        // the path as its children see it: the last piece without its suffix
};

FolderPathKey2007 ParseFolderPathKey2007(const CString& path) {
  FolderPathKey2007 key;
  const std::vector<CString> pieces = SplitPath(path, "/");
  key.depth = static_cast<int>(pieces.size()) - 1;
  const std::vector<CString> parts = SplitPath(pieces.back(), "+");
  key.name = pieces.back();
  key.has_parts = parts.size() == 4;
  if (key.has_parts) {
    key.name = parts[0];
    key.kind = parts[1];
    key.record_number = std::atoi(parts[2].ToUtf8().c_str());
    key.folder_id = parts[3];
  }
  for (int p = 0; p < key.depth; ++p) key.parent_path += (p ? u"/" : u"") + pieces[static_cast<size_t>(p)];
  key.own_path = key.parent_path + (key.depth > 0 ? u"/" : u"") + key.name;
  return key;
}

// The folder's display name from its record, else `fallback`; "/" removed.
CString DisplayNameOfFolder(const FolderRecordIndex2007& index, const CString& folder_id, const CString& fallback) {
  const auto found = index.display_name_by_id.find(folder_id.str());
  CString name = found != index.display_name_by_id.end() ? found->second : fallback;
  name.Remove(u'/');
  return name;
}

void PlaceMailboxFolders(CMainDlgMembers* dialog, const MailboxNode& mailbox, const FolderRecordIndex2007& index) {
  CSortStringArray paths;
  if (const auto keys = index.path_keys_by_mailbox.find(mailbox.number.str()); keys != index.path_keys_by_mailbox.end())
    for (const CString& path_key : keys->second) paths.Add(path_key);
  paths.Sort();
  // Folders placed in this mailbox, by their path without the suffix.
  std::unordered_map<std::u16string, PlacedFolder> placed;
  for (HTREEITEM& slot : dialog->m_hLevelParent) slot = nullptr;

  for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
    PassPausePoint();
    const FolderPathKey2007 key = ParseFolderPathKey2007(paths.GetAt(i));
    const int depth = key.depth;
    const CString name = key.has_parts ? DisplayNameOfFolder(index, key.folder_id, key.name) : key.name;

    ReportStatus(dialog, CString(u"Status: (Step 4/7) Rebuild mailbox folders informations ( ") + name + u")");
    if (depth < 1 || depth > CMainDlgMembers::kLevelParents) continue;

    HTREEITEM parent = mailbox.tree_item;
    CString parent_key;
    if (depth > 1) {
      auto found = placed.find(key.parent_path.str());
      if (found != placed.end()) {
        parent = found->second.item;
        parent_key = found->second.key;
      }
    }
    FolderNode2007 node;
    node.mailbox_number = mailbox.number;
    node.mailbox_name = mailbox.display_name;
    node.mailbox_owner = mailbox.owner_name;
    node.folder_id = key.folder_id;
    node.folder_name = name;
    node.folder_kind = key.kind;
    node.tree_item =
        dialog->m_wndTree.InsertFolderItem(parent, name, key.kind.IsEmpty() ? nullptr : key.kind.GetString());
    node.folder_key = parent_key + u"\\" + name;
    node.record_number = key.record_number;
    node.depth = depth;
    dialog->m_hLevelParent[depth - 1] = node.tree_item;
    placed[key.own_path.str()] = PlacedFolder{node.tree_item, node.folder_key};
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
  const FolderRecordIndex2007 index = IndexFolderRecords2007();
  for (const MailboxNode& mailbox : g_MailboxList) PlaceMailboxFolders(dialog, mailbox, index);
}
