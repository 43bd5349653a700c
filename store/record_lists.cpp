// Record lists: node operations and the two hashed 2003/2007 indexes.
#include "store/record_lists.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/store_globals.h"

// Holds the process-wide record lists and the keyed indexes over them, and the functions that
// fill, search and prune them. Additions go through Guarded, which turns a failed allocation into
// a 0 result. The "Msg" and attachment indexes store entries in a deque and map each key to the
// position of its first entry. FindEmbeddedItem instead builds its map on demand and uses the
// list's generation counter to notice when the nodes it points at may be gone. Table handles are
// shared pointers whose deleter frees the table, so no code here closes one directly.
EdbTablePtr AdoptTable(edb_table_t* table) {
  if (!table) return EdbTablePtr();
  return EdbTablePtr(table, [](edb_table_t* owned) { edb_table_free(&owned, nullptr); });
}

RecordList<TableListNode> g_TableList;
RecordList<MailboxNode> g_MailboxList;
RecordList<FolderRecord2007> g_FolderRecords2007;
RecordList<FolderNode2007> g_FolderList2007;
RecordList<TableNameNode> g_FoldersTableNames;
RecordList<FolderRecord> g_FolderRecords;
RecordList<FolderRecord> g_RootFolderRecords;
RecordList<FolderNode> g_FolderList;
RecordList<FolderNode> g_RootFolderList;
RecordList<MessageNode> g_MessageList;
RecordList<EmbeddedItemNode> g_EmbeddedItemList;
RecordList<AttachmentNode> g_AttachmentList;
RecordList<PairNode> g_BodyTextCache;
RecordList<PairNode> g_SelectedMailboxes;
RecordList<ValueNode> g_LoadedMailboxList;
RecordList<ExportItemNode> g_ExportItemList;
CMsgTableList g_MsgTableList;
CAttachmentTableList g_AttachmentTableList;

namespace {

// Runs one list change; a failed allocation leaves the list as it was (the
// std::list operations give that guarantee) and reports 0.
template <class Fn>
int Guarded(Fn&& fn) {
  // The nodes are built inside fn, so running out of memory while copying their texts is caught
  // here too. Other exceptions pass through to the caller.
  try {
    fn();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- indexes

void CMsgTableList::Add(_MsgTable entry) {
  // The size before the push is the position the new entry is about to get, and the name must be
  // read before the entry is moved. Adding "A", "B", "A" stores three entries but maps A to 0 and
  // B to 1.
  first_by_name_.emplace(entry.name.str(), entries_.size());  // keeps an earlier entry of that key
  entries_.push_back(std::move(entry));
}

// The pointer leads into the deque, where adding at the end does not move existing entries, so it
// stays valid until RemoveAll.
const _MsgTable* CMsgTableList::Find(const CString& name) const {
  auto found = first_by_name_.find(name.str());
  return found == first_by_name_.end() ? nullptr : &entries_[found->second];
}

void CMsgTableList::RemoveAll() {
  entries_.clear();
  first_by_name_.clear();
}

void CAttachmentTableList::Add(_AttachmentTable entry) {
  const size_t length = entry.name.str().size();
  // The emplace stands first in the condition so that it runs for every entry. A repeated key adds
  // no length, as its first entry already did, and length 0 is left to FindInText. The insert at
  // lower_bound keeps the lengths sorted, which binary_search and FindInText rely on: keys of 14,
  // 8 and 14 units give {8, 14}.
  if (first_by_name_.emplace(entry.name.str(), entries_.size()).second && length > 0 &&
      !std::binary_search(key_lengths_.begin(), key_lengths_.end(), length)) {
    key_lengths_.insert(std::lower_bound(key_lengths_.begin(), key_lengths_.end(), length), length);
  }
  entries_.push_back(std::move(entry));
}

const _AttachmentTable* CAttachmentTableList::FindByName(const CString& name) const {
  auto found = first_by_name_.find(name.str());
  return found == first_by_name_.end() ? nullptr : &entries_[found->second];
}

const _AttachmentTable* CAttachmentTableList::FindInText(const CString& text) const {
  // An empty key occurs in every text: the first such entry can win too.
  size_t best = entries_.size();
  // Since length 0 is never in key_lengths_, the loops below cannot find an empty key; its
  // position is the starting value that other matches have to beat.
  if (auto empty = first_by_name_.find(std::u16string()); empty != first_by_name_.end()) best = empty->second;
  const std::u16string& haystack = text.str();
  for (size_t start = 0; start < haystack.size(); ++start) {
    for (size_t length : key_lengths_) {
      // The lengths ascend, so once one runs past the end of the text all later ones do as well.
      if (length > haystack.size() - start) break;
      auto found = first_by_name_.find(haystack.substr(start, length));
      // The lowest index position wins, not the earliest place in the text, so the scan cannot
      // stop at the first hit. With "AB" at 0 and "CD" at 1, the text "CDAB" first gives 1, then
      // 0, and "AB" is returned.
      if (found != first_by_name_.end() && found->second < best) best = found->second;
    }
  }
  return best < entries_.size() ? &entries_[best] : nullptr;
}

void CAttachmentTableList::RemoveAll() {
  entries_.clear();
  first_by_name_.clear();
  key_lengths_.clear();
}

int AddMsgTable(const CString& name, int number, const CString& text) {
  return Guarded([&] { g_MsgTableList.Add(_MsgTable{name, number, text}); });
}

int AddAttachmentTable(const CString& name, int number, const CString& text) {
  // The braces follow the member order of _AttachmentTable, with the text before the number;
  // _MsgTable has them the other way round.
  return Guarded([&] { g_AttachmentTableList.Add(_AttachmentTable{name, text, number}); });
}

const _MsgTable* FindMsgTable(const CString& name) { return g_MsgTableList.Find(name); }

const _AttachmentTable* FindAttachmentTable(const CString& text) { return g_AttachmentTableList.FindInText(text); }

int FindMessageRecordNumber(const CString& key) {
  const _MsgTable* entry = FindMsgTable(key);
  if (!entry) return -1;
  // Each hit overwrites this global, so its value has to be used or copied before the next lookup.
  g_ItemAttachmentKey = entry->text;
  return entry->number;
}

// ---------------------------------------------------------------- pushes

int PushPairNode(RecordList<PairNode>& list, const CString& first, const CString& second) {
  return Guarded([&] { list.Push(PairNode{first, second}); });
}

int PushTableNameNode(RecordList<TableNameNode>& list, const CString& table_name) {
  return Guarded([&] { list.Push(TableNameNode{table_name}); });
}

int PushMessageNode(RecordList<MessageNode>& list, const MessageNode& node) {
  return Guarded([&] { list.Push(node); });
}

int PushEmbeddedItemNode(RecordList<EmbeddedItemNode>& list, const CString& message_id, const CString& embedded_key,
                         int record_number, const CString& table_name, int table_index) {
  return Guarded([&] { list.Push(EmbeddedItemNode{message_id, embedded_key, record_number, table_name, table_index}); });
}

int PushAttachmentNode(RecordList<AttachmentNode>& list, const CString& message_id, const CString& file_name,
                       int record_number, const CString& table_name, int table_index, int data_column) {
  return Guarded([&] {
    // The record number comes before the file name here, as in the struct and unlike the
    // parameters.
    list.Push(AttachmentNode{message_id, record_number, file_name, table_name, table_index, data_column});
  });
}

// ---------------------------------------------------------------- appends

int AppendTableNode(RecordList<TableListNode>& list, int table_index, const CString& name, EdbTablePtr table,
                    const CString& lookup_key, int name_size) {
  // The caller's reference moves into the node. If the append fails, that reference is dropped on
  // return, and the table is freed unless someone else still holds it.
  return Guarded([&] { list.Append(TableListNode{table_index, name, std::move(table), lookup_key, name_size}); });
}

int AppendMailboxNode(RecordList<MailboxNode>& list, const CString& number, const CString& second_number,
                      const CString& display_name, const CString& owner_name, HTREEITEM tree_item) {
  return Guarded([&] { list.Append(MailboxNode{number, second_number, display_name, owner_name, tree_item}); });
}

int AppendFolderRecord2007(RecordList<FolderRecord2007>& list, const CString& folder_id,
                           const CString& mailbox_number, const CString& display_name, const CString& path_key) {
  // The match is a plain substring test, so a folder whose name merely begins with "Finder" is
  // refused too. The 0 is the same as for a failed allocation, so a caller cannot tell the two
  // apart.
  if (path_key.Find(u"/Finder") >= 0) return 0;
  return Guarded([&] { list.Append(FolderRecord2007{folder_id, mailbox_number, display_name, path_key}); });
}

int AppendFolderNode2007(RecordList<FolderNode2007>& list, const FolderNode2007& node) {
  return Guarded([&] { list.Append(node); });
}

int AppendFolderRecord(RecordList<FolderRecord>& list, const FolderRecord& record) {
  return Guarded([&] { list.Append(record); });
}

int AppendFolderNode(RecordList<FolderNode>& list, const FolderNode& node) {
  return Guarded([&] { list.Append(node); });
}

int AppendValueNode(RecordList<ValueNode>& list, const CString& value) {
  return Guarded([&] { list.Append(ValueNode{value}); });
}

int AppendItemNode(RecordList<ExportItemNode>& list, const CString& key, const CString& class_word,
                   const CString& sender, const CString& subject, const CString& date,
                   const CString& attachment_text) {
  return Guarded([&] { list.Append(ExportItemNode{key, class_word, sender, subject, date, attachment_text}); });
}

// ---------------------------------------------------------------- clean-up

void RemoveDuplicatePairs(RecordList<PairNode>& list) {
  std::unordered_set<std::u16string> seen;
  for (auto it = list.begin(); it != list.end();) {
    // Only the second text decides: (a,1), (b,2), (c,1) becomes (a,1), (b,2), whatever the first
    // texts are.
    if (seen.insert(it->second.str()).second) {
      ++it;
    } else {
      // Erase returns the node after the removed one, so the iterator must not be advanced again.
      it = list.Erase(it);
    }
  }
}

void ForgetMessageTableRows(const CString& header_table, const CString& body_table) {
  g_MessageList.EraseIf([&](const MessageNode& node) { return node.source_table == header_table; });
  // Without this return, an empty name would match and erase the rows that have an empty table
  // name.
  if (body_table.IsEmpty()) return;
  g_EmbeddedItemList.EraseIf([&](const EmbeddedItemNode& node) { return node.table_name == body_table; });
  g_AttachmentList.EraseIf([&](const AttachmentNode& node) { return node.table_name == body_table; });
}

// Nodes are destroyed here, so pointers obtained earlier from FindEmbeddedItem must not be used
// afterwards.
void FreeRecordLists() {
  g_FoldersTableNames.Clear();
  g_MessageList.Clear();
  g_RootFolderRecords.Clear();
  g_FolderRecords.Clear();
  g_FolderList.Clear();
  g_RootFolderList.Clear();
  g_AttachmentList.Clear();
  g_EmbeddedItemList.Clear();
}

// The result points into g_EmbeddedItemList and is good only until that node is erased. The mutex
// below protects the index, not the list, so the list must not be changed during a call.
const EmbeddedItemNode* FindEmbeddedItem(const CString& table_name, const CString& key) {
  if (key.IsEmpty()) return nullptr;
  // The index of the table asked last; rebuilt when the list changed (a
  // new listing frees the nodes it points at) or another table is asked.
  // A preview and an export can each ask, one after the other.
  struct Index {
    // A new list counts from 0, so this start value differs from it and the first call builds the
    // index.
    unsigned long long generation = ~0ull;
    CString table_name;
    std::unordered_map<std::u16string, const EmbeddedItemNode*> by_id;
  };
  static std::mutex lock;
  static Index index;
  // Held until the lookup is done, because a caller asking for another table would clear the map
  // in between.
  std::lock_guard hold(lock);
  if (index.generation != g_EmbeddedItemList.Generation() || index.table_name != table_name) {
    index.by_id.clear();
    index.generation = g_EmbeddedItemList.Generation();
    index.table_name = table_name;
    // The first node in list order wins, as a front-to-back walk finds it.
    for (const EmbeddedItemNode& node : g_EmbeddedItemList)
      if (!node.message_id.IsEmpty() && node.table_name == table_name) index.by_id.emplace(node.message_id.str(), &node);
  }
  auto found = index.by_id.find(key.str());
  return found == index.by_id.end() ? nullptr : found->second;
}
