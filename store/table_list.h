// The open database of a scan and its table list.
//
// ExportHandle owns the open ESE file for as long as a scan's results are
// in use. EnumerateTables lists every catalog table in g_TableList right
// after the open and keeps "Msg", "Mailbox", "Folders" and the 2003/2007
// attachment table open; every other table is reopened by its catalog index
// when a reader needs it.
//
// Open tables are shared handles (EdbTablePtr): the list node, the aliases
// g_MsgTableHandle / g_AttachTableHandle and g_CurrentTable each hold a
// reference, so no alias can free a table twice or keep pointing at a freed
// one; a table is released when its last holder lets go.
#pragma once
#include "ese/edb.h"
#include "platform/base/CString.h"
#include "store/record_lists.h"

struct ExportHandle {
  edb_file_t* file = nullptr;
};

extern ExportHandle* g_ExportHandle;
// The handle last given to EnumerateTables.
extern ExportHandle* g_EnumExportHandle;
extern EdbTablePtr g_MsgTableHandle;
extern EdbTablePtr g_AttachTableHandle;
// The table opened last by OpenTableByName (empty when none or when that
// open failed).
extern EdbTablePtr g_CurrentTable;

// A handle with a new, not yet opened file object in *slot. 1, or -1 for a
// missing slot, a slot that already holds a handle (left as it was), or a
// file object that cannot be made (*slot then null).
int ExportHandleInitialize(ExportHandle** slot, edb_error_t** error);
// Frees the file object and the handle, emptying the slot. -1 for a missing
// slot or a file object that failed to free; 1 for an empty slot. The
// caller closes the file first.
int ExportHandleFree(ExportHandle** slot, edb_error_t** error);

// Releases the tables the scan kept open (list nodes, aliases, current
// table), closes the file of g_ExportHandle and frees the handle.
void ReleaseOpenDatabase();

// Lists the catalog's tables into g_TableList (appended in catalog order).
// A table that cannot be opened or named is skipped and counted in
// *unreadable (when given), and the tables after it are still listed: one
// damaged catalog entry must not hide the rest of the store.
// 1 all listed, 0 the catalog has no tables, -1 no handle, the count could
// not be read, or a table was skipped.
int EnumerateTables(ExportHandle* handle, edb_error_t** error, int* unreadable = nullptr);

// The lookup key of a table name: for "P0-P1" (exactly two pieces) with P0
// of 1 to 3 characters, P0 + zeros that pad P1 to 14 characters + P1; with a
// longer or empty P0, P0 + P1; otherwise empty.
CString TableLookupKey(const CString& name);

// Opens the first listed table named `name` (exact) into g_CurrentTable,
// releasing the current table first. -1 without a handle or when the table
// is listed but cannot be opened (g_CurrentTable then empty); 1 otherwise,
// also when no table has that name (g_CurrentTable then unchanged).
int OpenTableByName(ExportHandle* handle, const CString& name, int name_length, edb_error_t** error);

// Opens catalog entry `table_index` of the handle's file; empty on failure.
EdbTablePtr OpenTableByIndex(ExportHandle* handle, int table_index);

// The table's UTF-16 name; false when it cannot be read or is empty.
bool ReadTableName(edb_table_t* table, CString* name, int* name_size);

// Releases the value conversions' buffers (kept for the exporters). 1.
int FreeValueBuffers();
