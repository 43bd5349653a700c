// Column maps: from a table's column names to the column-number globals,
// and the property column map of the 2010 body tables.
//
// A map is a table of (name, global, listed) entries. Applying it resets
// every global of the map to kColumnNotFound, then walks the table's columns
// in record order (template columns first) and stores the index of each
// column whose name matches an entry exactly (case-sensitive, whole name).
// Names are looked up once per table, never per record.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"
#include "platform/base/collections.h"

struct ColumnMapEntry {
  const char16_t* name;
  int* global;
  // Also appended to the wanted-column list the caller names.
  bool listed;
};

// Calls visit(index, name) for every column of the table whose name can be
// read. An unreadable column name is skipped, or, with stop_on_unreadable,
// ends the walk with -1. -1 also for a table whose columns cannot be
// counted; else 1.
int ForEachColumnName(edb_table_t* table, const std::function<void(int, const CString&)>& visit,
                      bool stop_on_unreadable);

// Resets the map's globals, then maps the table's columns. Found columns of
// listed entries are appended to `listed` (when given); with list_all every
// found column is. Returns what ForEachColumnName returned.
int ApplyColumnMap(edb_table_t* table, const ColumnMapEntry* entries, size_t count, CList<int, int>* listed,
                   bool list_all, bool stop_on_unreadable);

// The largest index in the list, or 0 when it is empty.
int LargestColumnIndex(const CList<int, int>& list);

// The property column map of a 2010 body table: resets and sets the
// g_ColMsg* globals it owns and g_ColAttN3701, replaces g_ItemColumns with
// every column found and appends the six key columns ("N67b0", "L3705",
// "S3707", "S3001", "N67b3", "N65f9") to g_ScanColumns (which it does not
// empty). Sets g_ItemColumnsMax; leaves g_ScanColumnsMax alone. A missing
// table or one without columns leaves g_ItemColumns empty and its max 0.
void MapMessageColumns(edb_table_t* table, edb_error_t** error);

// Every column name the body map knows (for the tests that check the
// fixtures against the code).
std::vector<const char16_t*> MessageColumnNames();
