// Attachment spooling of the 2007 and 2010 layouts.
#include "store/attachment_spool.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ese/edb_long_value_read.h"
#include "ese/edb_wanted_columns.h"
#include "platform/base/paths.h"
#include "platform/base/thread.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/dialog_report.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "util/string_functions.h"
#include "util/util_globals.h"

CString g_AttachmentNames;
CString g_AttachmentFileName;
RecordList<PairNode> g_SavedAttachments;
int g_AttachmentFailures = 0;
std::vector<CString> g_UnreadAttachmentNames;

namespace {

// Names handed out for the current item (compared without case, as the
// file systems of the users' machines do).
std::set<std::u16string> g_TakenNames;

std::u16string Folded(const CString& name) {
  CString lower = name;
  lower.MakeLower();
  return lower.str();
}

// The name the attachment is saved under for this item.
CString NameForItem(const CString& original, int ordinal) {
  CString fallback;
  fallback.Format(u"attachment%d", ordinal);
  CString name = MakeSafeName(original, fallback);
  if (!g_TakenNames.count(Folded(name))) return name;
  const int dot = name.ReverseFind(u'.');
  const CString stem = dot > 0 ? name.Left(dot) : name, extension = dot > 0 ? name.Mid(dot) : CString();
  for (int n = 2;; ++n) {
    CString numbered;
    numbered.Format(u"%s (%d)%s", stem.GetString(), n, extension.GetString());
    if (!g_TakenNames.count(Folded(numbered))) return numbered;
  }
}

// Writes the value's bytes through `write`; false when any part cannot be read.
template <class Write>
bool ForEachValueChunk(edb_record_t* record, int index, edb_error_t** error, Write&& write) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_value(record, index, &data, &size, &flags, error) != 1) return false;
  if ((flags & EDB_VALUE_FLAG_LONG_VALUE) && !(flags & EDB_VALUE_FLAG_MULTI_VALUE))
    return edb_record_read_long_value(record, index, EDB_LONG_VALUE_ANY_SIZE, write, error) == 1;
  if ((flags & EDB_VALUE_FLAG_COMPRESSED) && !(flags & EDB_VALUE_FLAG_MULTI_VALUE)) {
    size_t plain_size = 0;
    if (edb_record_get_value_binary_data_size(record, index, &plain_size, error) == -1) return false;
    std::vector<uint8_t> plain(plain_size);
    if (plain_size && edb_record_get_value_binary_data(record, index, plain.data(), plain_size, error) != 1) return false;
    return plain.empty() || write(plain.data(), plain.size());
  }
  return size == 0 || write(data, size);
}

enum class AttachmentSpool { kWritten, kUnreadable, kUnwritable };

// Writes the value to AttachmentFolder() + "/" + g_AttachmentFileName; a
// failure keeps no partial file, is counted and shown in the status line.
AttachmentSpool WriteAttachmentFile(CMainDlgMembers* dialog, edb_record_t* record, int value_index,
                                    edb_error_t** error) {
  const CString path = PathJoin(AttachmentFolder(), g_AttachmentFileName);
  AttachmentSpool outcome = AttachmentSpool::kUnreadable;
  if (record && ColumnFound(value_index)) {
    if (FILE* file = std::fopen(path.ToUtf8().c_str(), "wb")) {
      bool write_failed = false;
      const bool read = ForEachValueChunk(record, value_index, error, [&](const uint8_t* data, size_t size) {
        write_failed = std::fwrite(data, 1, size, file) != size;
        return !write_failed;
      });
      write_failed = std::fclose(file) != 0 || write_failed;
      outcome = write_failed ? AttachmentSpool::kUnwritable
                             : read ? AttachmentSpool::kWritten : AttachmentSpool::kUnreadable;
    } else {
      outcome = AttachmentSpool::kUnwritable;
    }
  }
  if (outcome == AttachmentSpool::kWritten) return outcome;
  std::remove(path.ToUtf8().c_str());  // no partial file is kept
  ++g_AttachmentFailures;
  ReportStatus(dialog, CString(u"Status: Unable to save attachment ") + g_AttachmentFileName);
  return outcome;
}

// Saves one attachment value under a name for this item; records the
// outcome. Returns 1 saved, -1 failed.
int SaveOne(CMainDlgMembers* dialog, edb_record_t* record, int index, const CString& original, int ordinal,
            edb_error_t** error) {
  g_AttachmentFileName = NameForItem(original, ordinal);
  g_TakenNames.insert(Folded(g_AttachmentFileName));
  const AttachmentSpool outcome = WriteAttachmentFile(dialog, record, index, error);
  if (outcome == AttachmentSpool::kWritten) {
    g_AttachmentNames += g_AttachmentFileName + u";";
    g_SavedAttachments.Append(PairNode{g_AttachmentFileName, original});
    return 1;
  }
  if (outcome == AttachmentSpool::kUnreadable) g_UnreadAttachmentNames.push_back(g_AttachmentFileName);
  return -1;
}

}  // namespace

CString AttachmentFolder() { return PathJoin(g_TempFolder, u"attachments"); }

void BeginItemAttachments() {
  const CString folder = AttachmentFolder();
  CreateFolderPath(folder);
  DeleteAllFilesInFolder(folder);
  g_AttachmentNames.Empty();
  g_AttachmentFileName.Empty();
  g_SavedAttachments.Clear();
  g_AttachmentFailures = 0;
  g_UnreadAttachmentNames.clear();
  g_TakenNames.clear();
}

std::vector<CString> SplitAttachmentKeys(const CString& key_text) {
  std::vector<CString> keys;
  for (int at = 0; at + 16 <= key_text.GetLength(); at += 16) {
    CString key = key_text.Mid(at, 16);
    key.MakeLower();
    int zeros = 0;
    while (zeros < 15 && key.GetAt(zeros) == u'0') ++zeros;
    keys.push_back(key.Mid(zeros));
  }
  return keys;
}

int SpoolAttachment(CMainDlgMembers* dialog, edb_record_t* record, int value_index, edb_error_t** error) {
  delete[] g_ValueStringBuffer;
  g_ValueStringBuffer = nullptr;
  delete[] g_ValueBinaryBuffer;
  g_ValueBinaryBuffer = nullptr;
  return SpoolAttachmentValue(dialog, record, value_index, error);
}

int SpoolAttachmentValue(CMainDlgMembers* dialog, edb_record_t* record, int value_index, edb_error_t** error) {
  return WriteAttachmentFile(dialog, record, value_index, error) == AttachmentSpool::kWritten ? 1 : -1;
}

int CollectAttachments(CMainDlgMembers* dialog, const CString& key_text) {
  std::vector<const _AttachmentTable*> entries;
  std::unordered_set<const _AttachmentTable*> seen;
  for (const CString& key : SplitAttachmentKeys(key_text)) {
    const _AttachmentTable* entry = g_AttachmentTableList.FindByName(key);
    if (entry && seen.insert(entry).second) entries.push_back(entry);
  }
  g_ItemColumns.RemoveAll();
  if (ColumnFound(g_ColAttN3701)) g_ItemColumns.AddTail(g_ColAttN3701);
  g_ItemColumnsMax = LargestColumnIndex(g_ItemColumns);
  int saved = 0, ordinal = 0;
  for (const _AttachmentTable* entry : entries) {
    PassPausePoint();
    ++ordinal;
    edb_record_t* record = nullptr;
    if (g_AttachTableHandle)
      edb_table_get_record_item_columns(g_AttachTableHandle.get(), entry->number, &record, nullptr);
    saved += SaveOne(dialog, record, g_ColAttN3701, entry->text, ordinal, nullptr) == 1;
    if (record) edb_record_free(&record, nullptr);
  }
  return saved;
}

namespace {

// g_AttachmentList by message id: each id's nodes with their distance from
// the list's back, so that sorting by it gives record order (the list holds
// the last row read first). Rebuilt when the list has changed since. It
// needs no lock: the readers and the savers run on one worker at a time,
// which WorkerBusyState (store/worker_busy_state.h) enforces.
struct AttachmentIndex2010 {
  unsigned long long generation = ~0ull;
  std::unordered_map<std::u16string, std::vector<std::pair<size_t, const AttachmentNode*>>> by_id;
};

const AttachmentIndex2010& CurrentAttachmentIndex2010() {
  static AttachmentIndex2010 index;
  if (index.generation != g_AttachmentList.Generation()) {
    index.by_id.clear();
    index.generation = g_AttachmentList.Generation();
    size_t from_back = g_AttachmentList.GetCount();
    for (const AttachmentNode& node : g_AttachmentList) {
      --from_back;
      if (!node.message_id.IsEmpty()) index.by_id[node.message_id.str()].emplace_back(from_back, &node);
    }
  }
  return index;
}

}  // namespace

int ExtractMessageAttachments(CMainDlgMembers* dialog, const CString& key_text, AttachmentTables2010* open_tables) {
  const AttachmentIndex2010& index = CurrentAttachmentIndex2010();
  std::unordered_set<std::u16string> keys;
  std::vector<std::pair<size_t, const AttachmentNode*>> found;
  for (const CString& key : SplitAttachmentKeys(key_text)) {
    if (key.IsEmpty() || !keys.insert(key.str()).second) continue;
    auto rows = index.by_id.find(key.str());
    if (rows != index.by_id.end()) found.insert(found.end(), rows->second.begin(), rows->second.end());
  }
  // Record order across all of the item's keys, as one walk over the list
  // from its back would meet them.
  std::sort(found.begin(), found.end());
  std::vector<const AttachmentNode*> nodes;
  nodes.reserve(found.size());
  for (const auto& row : found) nodes.push_back(row.second);
  return SaveAttachmentNodes2010(dialog, nodes, open_tables);
}

int SaveAttachmentNodes2010(CMainDlgMembers* dialog, const std::vector<const AttachmentNode*>& nodes,
                            AttachmentTables2010* open_tables) {
  AttachmentTables2010 this_call;  // each node is read from its own table
  AttachmentTables2010& tables = open_tables ? *open_tables : this_call;
  int saved = 0, ordinal = 0;
  for (const AttachmentNode* node : nodes) {
    if (!node) continue;
    PassPausePoint();
    ++ordinal;
    EdbTablePtr& table = tables[node->table_index];
    if (!table) table = OpenTableByIndex(g_ExportHandle, node->table_index);
    edb_record_t* record = nullptr;
    if (table) edb_table_get_record(table.get(), node->record_number, &record, nullptr);
    saved += SaveOne(dialog, record, node->data_column, node->file_name, ordinal, nullptr) == 1;
    if (record) edb_record_free(&record, nullptr);
  }
  return saved;
}
