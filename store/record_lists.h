// The record lists: what the scan, the folder listing and the exporters
// read out of the store tables, kept in process-wide lists until the next
// scan starts (a Save Mailbox export takes out the message tables it loaded
// for itself once their mailbox is exported).
//
// Every list keeps its nodes in order: a push puts the node in front (the
// list then reads newest first), an append puts it at the end (record
// order). A node owns copies of its texts; nothing is shared between nodes,
// so emptying a list can never release a text twice. Tables appear in nodes
// only as shared handles (TableListNode) or as table indexes, never as raw
// pointers that a later release could leave dangling.
//
// The 2003/2007 message and attachment indexes also keep a hash map from key
// to the first entry with that key, built as entries are added, so a lookup
// costs the same for 1,000 or 1,000,000 messages; the first entry added with
// a key still wins, as a front-to-back walk would find it.
//
// No list has a lock: one worker at a time writes them. WorkerBusyState
// (store/worker_busy_state.h) enforces that: while a worker runs it keeps
// the commands that would start another disabled, and their handlers
// refuse them when reached anyway.
#pragma once
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "platform/ui/windef.h"  // HTREEITEM

// An open table of the catalog, shared by whoever keeps it; released (once)
// when the last holder lets go.
using EdbTablePtr = std::shared_ptr<edb_table_t>;
// Takes ownership of a table the reader handed out (nullptr stays empty).
EdbTablePtr AdoptTable(edb_table_t* table);

// A list in which the caller chooses the end: Push (front) or Append (back).
template <class Node>
class RecordList {
 public:
  using iterator = typename std::list<Node>::iterator;
  using const_iterator = typename std::list<Node>::const_iterator;

  Node& Push(Node node) {
    ++generation_;
    return nodes_.emplace_front(std::move(node));
  }
  Node& Append(Node node) {
    ++generation_;
    return nodes_.emplace_back(std::move(node));
  }
  void Clear() {
    ++generation_;
    nodes_.clear();
  }
  // Changes with every change of the list: an index built over the nodes
  // is valid only while this stays what it was when the index was built.
  unsigned long long Generation() const { return generation_; }
  bool IsEmpty() const { return nodes_.empty(); }
  size_t GetCount() const { return nodes_.size(); }
  iterator begin() { return nodes_.begin(); }
  iterator end() { return nodes_.end(); }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  iterator Erase(iterator at) {
    ++generation_;
    return nodes_.erase(at);
  }
  // Erases every node for which `matches` is true, keeping the others in
  // order; returns how many went.
  template <class Predicate>
  size_t EraseIf(Predicate matches) {
    ++generation_;
    return nodes_.remove_if(matches);
  }
  Node& front() { return nodes_.front(); }

 private:
  std::list<Node> nodes_;
  unsigned long long generation_ = 0;
};

// ---------------------------------------------------------------- nodes

struct TableListNode {
  int table_index = 0;        // catalog entry, 0-based; reopened by it
  CString name;
  EdbTablePtr table;          // kept open for "Msg", "Mailbox", "Folders" and the attachment table only
  CString lookup_key;         // see EnumerateTables
  int name_size = 0;          // UTF-16 units with the terminating NUL
};

struct MailboxNode {
  CString number;             // mailbox number text (matches folders and table names)
  CString second_number;      // the id form of the number (2010), or the number again (2013)
  CString display_name;
  CString owner_name;
  HTREEITEM tree_item = nullptr;
};

struct FolderRecord2007 {
  CString folder_id;
  CString mailbox_number;
  CString display_name;
  CString path_key;           // cleaned path + "+" kind + "+" record number + "+" folder id
};

struct FolderNode2007 {
  CString mailbox_number;
  CString mailbox_name;
  CString mailbox_owner;
  CString folder_id;
  CString folder_name;
  CString folder_kind;
  HTREEITEM tree_item = nullptr;
  CString folder_key;         // "\" + name per level from the mailbox down
  int record_number = 0;      // in the "Folders" table
  int depth = 0;              // 1..26
};

struct TableNameNode {
  CString table_name;
};

// A folder of the 2010/2013 layouts while its folder table is read.
struct FolderRecord {
  CString folder_id_key;      // the form parent ids are compared with
  CString folder_id_list;     // the form messages carry (public 2010 stores: the split id form)
  CString parent_id;
  CString mailbox_number;
  CString display_name;
  CString folder_kind;
  HTREEITEM tree_item = nullptr;  // set once inserted
  // The mailbox the folder was matched to, so that a folder whose parent is
  // never found can still be shown under it.
  CString mailbox_name;
  HTREEITEM mailbox_item = nullptr;
};

struct FolderNode {
  CString folder_id;
  CString parent_id;
  CString mailbox_number;
  CString mailbox_name;
  CString folder_table_name;
  CString display_name;
  CString folder_kind;
  HTREEITEM tree_item = nullptr;
};

struct MessageNode {
  CString source_table;
  CString key;
  CString folder_id;
  CString subject;
  CString subject_prefix;
  CString topic;
  CString item_kind;
  CString has_attachments;
  CString date;
  CString sender;
};

// An embedded item row of a 2010 body table. The table itself is not kept:
// users reopen it by index or name and read record `record_number`.
struct EmbeddedItemNode {
  CString message_id;
  CString embedded_key;
  int record_number = 0;
  CString table_name;
  int table_index = 0;
};

struct AttachmentNode {
  CString message_id;
  int record_number = 0;
  CString file_name;
  CString table_name;
  int table_index = 0;
  int data_column = 0;        // the attachment-data column index when the row was read
};

struct PairNode {
  CString first;
  CString second;
};

struct ValueNode {
  CString value;
};

struct ExportItemNode {
  CString key, class_word, sender, subject, date, attachment_text;
};

// ------------------------------------------------- 2003/2007 indexes

struct _MsgTable {
  CString name;     // message key
  int number = 0;   // record number in "Msg"
  CString text;     // the message's attachment keys, one after another
};

struct _AttachmentTable {
  CString name;     // attachment key
  CString text;     // file name
  int number = 0;   // record number in the attachment table
};

// The "Msg" index: entries in record order, found by key.
class CMsgTableList {
 public:
  void Add(_MsgTable entry);
  // The first entry added with this key, or nullptr.
  const _MsgTable* Find(const CString& name) const;
  void RemoveAll();
  size_t GetCount() const { return entries_.size(); }
  const std::deque<_MsgTable>& Entries() const { return entries_; }

 private:
  std::deque<_MsgTable> entries_;
  std::unordered_map<std::u16string, size_t> first_by_name_;
};

// The attachment index: entries in record order, found by key or by a text
// that holds keys.
class CAttachmentTableList {
 public:
  void Add(_AttachmentTable entry);
  const _AttachmentTable* FindByName(const CString& name) const;
  // The entry that comes first in the index among those whose key occurs
  // inside `text`, or nullptr. Cost: one hash lookup per (position, key
  // length) of the text, independent of the index size.
  const _AttachmentTable* FindInText(const CString& text) const;
  void RemoveAll();
  size_t GetCount() const { return entries_.size(); }
  const std::deque<_AttachmentTable>& Entries() const { return entries_; }

 private:
  std::deque<_AttachmentTable> entries_;
  std::unordered_map<std::u16string, size_t> first_by_name_;
  std::vector<size_t> key_lengths_;  // distinct key lengths, ascending
};

// ---------------------------------------------------------------- lists

extern RecordList<TableListNode> g_TableList;
extern RecordList<MailboxNode> g_MailboxList;
extern RecordList<FolderRecord2007> g_FolderRecords2007;
extern RecordList<FolderNode2007> g_FolderList2007;
extern RecordList<TableNameNode> g_FoldersTableNames;
extern RecordList<FolderRecord> g_FolderRecords;
extern RecordList<FolderRecord> g_RootFolderRecords;
extern RecordList<FolderNode> g_FolderList;
extern RecordList<FolderNode> g_RootFolderList;
extern RecordList<MessageNode> g_MessageList;
extern RecordList<EmbeddedItemNode> g_EmbeddedItemList;
extern RecordList<AttachmentNode> g_AttachmentList;
extern RecordList<PairNode> g_BodyTextCache;
extern RecordList<PairNode> g_SelectedMailboxes;
// The 2010/2013 message tables already read into the lists above, each
// named by its header table ("MsgHeader-1a4", "Message_101",
// "MsgHeader-<folder id>"): never by the mailbox's display name, which two
// mailboxes may share.
extern RecordList<ValueNode> g_LoadedMailboxList;
extern RecordList<ExportItemNode> g_ExportItemList;
extern CMsgTableList g_MsgTableList;
extern CAttachmentTableList g_AttachmentTableList;

// ------------------------------------------------------------ operations
// Pushes and appends return 1 (0 when memory runs out; the list is then
// unchanged).

int PushPairNode(RecordList<PairNode>& list, const CString& first, const CString& second);
int PushTableNameNode(RecordList<TableNameNode>& list, const CString& table_name);
int PushMessageNode(RecordList<MessageNode>& list, const MessageNode& node);
int PushEmbeddedItemNode(RecordList<EmbeddedItemNode>& list, const CString& message_id, const CString& embedded_key,
                         int record_number, const CString& table_name, int table_index);
// Note the order: the file name comes before the record number.
int PushAttachmentNode(RecordList<AttachmentNode>& list, const CString& message_id, const CString& file_name,
                       int record_number, const CString& table_name, int table_index, int data_column);

int AppendTableNode(RecordList<TableListNode>& list, int table_index, const CString& name, EdbTablePtr table,
                    const CString& lookup_key, int name_size);
int AppendMailboxNode(RecordList<MailboxNode>& list, const CString& number, const CString& second_number,
                      const CString& display_name, const CString& owner_name, HTREEITEM tree_item);
// Refuses (0, nothing appended) a path key that holds "/Finder" (search
// folders and anything under them).
int AppendFolderRecord2007(RecordList<FolderRecord2007>& list, const CString& folder_id,
                           const CString& mailbox_number, const CString& display_name, const CString& path_key);
int AppendFolderNode2007(RecordList<FolderNode2007>& list, const FolderNode2007& node);
int AppendFolderRecord(RecordList<FolderRecord>& list, const FolderRecord& record);
int AppendFolderNode(RecordList<FolderNode>& list, const FolderNode& node);
int AppendValueNode(RecordList<ValueNode>& list, const CString& value);
int AppendItemNode(RecordList<ExportItemNode>& list, const CString& key, const CString& class_word,
                   const CString& sender, const CString& subject, const CString& date,
                   const CString& attachment_text);

// The 2003/2007 indexes (always 1).
int AddMsgTable(const CString& name, int number, const CString& text);
int AddAttachmentTable(const CString& name, int number, const CString& text);
const _MsgTable* FindMsgTable(const CString& name);
// The first index entry whose key occurs inside `text`.
const _AttachmentTable* FindAttachmentTable(const CString& text);
// The "Msg" record number of the message with this key, copying its
// attachment keys into g_ItemAttachmentKey; -1 when there is no such
// message (g_ItemAttachmentKey then unchanged). Record 0 is a real record.
int FindMessageRecordNumber(const CString& key);

// Keeps the first node of each second value, in place.
void RemoveDuplicatePairs(RecordList<PairNode>& list);

// The body table's embedded-item row of a 2010 item in g_EmbeddedItemList:
// the first node of `table_name` whose message id is the item's whole key.
// Null for an empty key or id. Looked up through an index of that table's
// rows, built once per change of the list, not by a walk over every row.
const EmbeddedItemNode* FindEmbeddedItem(const CString& table_name, const CString& key);

// Drops every row of one mailbox's message tables from g_MessageList
// (`header_table`) and from g_EmbeddedItemList and g_AttachmentList
// (`body_table`; none when empty), so that the tables can be read again
// from their start without any row listed twice.
void ForgetMessageTableRows(const CString& header_table, const CString& body_table);

// Empties g_FoldersTableNames, g_MessageList, g_RootFolderRecords,
// g_FolderRecords, g_FolderList, g_RootFolderList, g_AttachmentList and
// g_EmbeddedItemList.
void FreeRecordLists();
