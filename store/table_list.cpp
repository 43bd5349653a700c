// ExportHandle, the table list and table access by name.
#include "store/table_list.h"

#include <new>
#include <string>
#include <vector>

#include "store/store_globals.h"
#include "util/string_functions.h"
#include "util/util_globals.h"

// Opens, lists and releases the tables of one database file. EnumerateTables walks the catalog by
// index and fills g_TableList; OpenTableByName later looks a name up there and reopens the table
// by its stored index, so it finds nothing before the listing has run. ReleaseOpenDatabase drops
// the table references before it closes the file.
ExportHandle* g_ExportHandle = nullptr;
ExportHandle* g_EnumExportHandle = nullptr;
EdbTablePtr g_MsgTableHandle;
EdbTablePtr g_AttachTableHandle;
EdbTablePtr g_CurrentTable;

int ExportHandleInitialize(ExportHandle** slot, edb_error_t** error) {
  if (!slot || *slot) return -1;
  ExportHandle* handle = new (std::nothrow) ExportHandle;
  if (!handle) return -1;
  if (edb_file_initialize(&handle->file, error) != 1) {
    delete handle;
    *slot = nullptr;
    return -1;
  }
  *slot = handle;
  return 1;
}

int ExportHandleFree(ExportHandle** slot, edb_error_t** error) {
  if (!slot) return -1;
  if (!*slot) return 1;
  const int freed = edb_file_free(&(*slot)->file, error);
  delete *slot;
  *slot = nullptr;
  return freed == 1 ? 1 : -1;
}

void ReleaseOpenDatabase() {
  g_MsgTableHandle.reset();
  g_AttachTableHandle.reset();
  g_CurrentTable.reset();
  for (TableListNode& node : g_TableList) node.table.reset();
  if (g_ExportHandle) {
    if (g_ExportHandle->file) edb_file_close(g_ExportHandle->file, nullptr);
    // This alias owns nothing. It must be compared before ExportHandleFree nulls g_ExportHandle,
    // or it would keep pointing at the deleted handle.
    if (g_EnumExportHandle == g_ExportHandle) g_EnumExportHandle = nullptr;
    ExportHandleFree(&g_ExportHandle, nullptr);
  }
}

bool ReadTableName(edb_table_t* table, CString* name, int* name_size) {
  size_t size = 0;
  if (!table || edb_table_get_utf16_name_size(table, &size, nullptr) != 1 || size == 0) return false;
  std::u16string units(size, u'\0');
  if (edb_table_get_utf16_name(table, units.data(), size, nullptr) != 1) return false;
  // Cuts at the first null unit so that exact comparisons with names such as "Msg" hold; name_size
  // still reports the uncut size.
  units.resize(Utf16Length(units.c_str()));
  *name = CString(std::move(units));
  if (name_size) *name_size = static_cast<int>(size);
  return true;
}

CString TableLookupKey(const CString& name) {
  std::vector<std::string> pieces;
  SplitString(pieces, name.ToUtf8(), "-");
  if (pieces.size() != 2) return CString();
  const CString first = CString::FromUtf8(pieces[0]);
  const CString second = CString::FromUtf8(pieces[1]);
  if (first.GetLength() >= 1 && first.GetLength() <= 3) {
    // Pads the second piece to 14 characters: "1-23" gets 12 zeros and becomes "100000000000023",
    // while "MsgHeader-23" has too long a first piece and becomes "MsgHeader23".
    const int padding = second.GetLength() < 14 ? 14 - second.GetLength() : 0;
    return first + CString(u'0', padding) + second;
  }
  return first + second;
}

EdbTablePtr OpenTableByIndex(ExportHandle* handle, int table_index) {
  if (!handle || !handle->file) return EdbTablePtr();
  edb_table_t* table = nullptr;
  if (edb_file_get_table(handle->file, table_index, &table, nullptr) != 1) {
    if (table) edb_table_free(&table, nullptr);
    return EdbTablePtr();
  }
  return AdoptTable(table);
}

int EnumerateTables(ExportHandle* handle, edb_error_t** error, int* unreadable) {
  g_EnumExportHandle = handle;
  if (unreadable) *unreadable = 0;
  if (!handle || !handle->file) return -1;
  int count = 0;
  if (edb_file_get_number_of_tables(handle->file, &count, error) != 1) return -1;
  if (count <= 0) return 0;
  int skipped = 0;
  for (int index = 0; index < count; ++index) {
    EdbTablePtr table = OpenTableByIndex(handle, index);
    CString name;
    int name_size = 0;
    if (!table || !ReadTableName(table.get(), &name, &name_size)) {
      ++skipped;
      continue;
    }
    const bool attach = !g_AttachTableName.IsEmpty() && name == g_AttachTableName;
    const bool keep = name == u"Msg" || name == u"Mailbox" || name == u"Folders" || attach;
    if (name == u"Msg") g_MsgTableHandle = table;
    if (attach) g_AttachTableHandle = table;
    // The node stores the catalog index, not its place in the list: if index 1 of three entries is
    // unreadable, the list holds indexes 0 and 2, and OpenTableByIndex still opens the right ones.
    // A table not kept loses this pass's reference at the end of the pass.
    AppendTableNode(g_TableList, index, name, keep ? table : EdbTablePtr(), TableLookupKey(name), name_size);
  }
  if (unreadable) *unreadable = skipped;
  // A -1 with *unreadable at 2 still leaves the other tables listed; with *unreadable at 0 the
  // handle or the count failed.
  return skipped == 0 ? 1 : -1;
}

int OpenTableByName(ExportHandle* handle, const CString& name, int /*name_length*/, edb_error_t** /*error*/) {
  if (!handle) return -1;
  for (const TableListNode& node : g_TableList) {
    if (node.name != name) continue;
    g_CurrentTable.reset();
    // Opens the table anew even when the node still keeps it open.
    g_CurrentTable = OpenTableByIndex(handle, node.table_index);
    return g_CurrentTable ? 1 : -1;
  }
  return 1;
}

int FreeValueBuffers() {
  // The value conversions copy into buffers of their own; these stay null.
  delete[] g_ValueStringBuffer;
  // Nulled so that a second call deletes null, which does nothing.
  g_ValueStringBuffer = nullptr;
  delete[] g_ValueBinaryBuffer;
  g_ValueBinaryBuffer = nullptr;
  return 1;
}
