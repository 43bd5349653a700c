// Wanted-column record reading over the record parse of the table module:
// a column filter built from one of the per-thread lists.
#include "ese/edb_wanted_columns.h"

#include <vector>

#include "ese/edb_table_internal.h"

thread_local int g_ScanColumnsMax = 0;
thread_local int g_ItemColumnsMax = 0;

CList<int, int>& edb_thread_scan_columns() {
  thread_local CList<int, int> columns;
  return columns;
}

CList<int, int>& edb_thread_item_columns() {
  thread_local CList<int, int> columns;
  return columns;
}

namespace {

// Reads one record through `columns` and `maximum`. The list is read once
// into a table of flags, so each handled column costs one lookup.
int ReadRecordWithColumns(edb_table_t* table, int record_index, edb_record_t** record,
                          const CList<int, int>& columns, int maximum) {
  if (table == nullptr || !table->context || record == nullptr || *record != nullptr) return -1;
  const int64_t number_of_columns = static_cast<int64_t>(table->context->columns.size());
  // The record holds at most maximum + 1 values (none for a negative maximum).
  int64_t handled = number_of_columns;
  if (number_of_columns > maximum) handled = static_cast<int64_t>(maximum) + 1;
  if (handled < 0) handled = 0;

  auto wanted = std::make_shared<std::vector<bool>>(static_cast<size_t>(handled), false);
  for (POSITION position = columns.GetHeadPosition(); position != nullptr;) {
    const int column_index = columns.GetNext(position);
    if (column_index >= 0 && column_index < handled) (*wanted)[static_cast<size_t>(column_index)] = true;
  }
  edb::RecordColumnFilter filter;
  // The parse takes the highest column index to handle (-1: every column).
  filter.maximum_values = handled < number_of_columns ? static_cast<int>(handled) - 1 : -1;
  if (handled == 0) filter.maximum_values = 0;
  filter.is_wanted = [wanted](int column_index) {
    return column_index >= 0 && static_cast<size_t>(column_index) < wanted->size() &&
           (*wanted)[static_cast<size_t>(column_index)];
  };
  // A record that cannot be had is reported by the empty out-pointer.
  edb::ReadTableRecord(table->context, record_index, filter, record);
  // A negative maximum handles no column: keep the record, without values.
  if (handled == 0 && *record != nullptr) (*record)->values.clear();
  return 1;
}

}  // namespace

int edb_table_get_record_scan_columns(edb_table_t* table, int record_index, edb_record_t** record,
                                      edb_error_t** /*error*/) {
  return ReadRecordWithColumns(table, record_index, record, g_ScanColumns, g_ScanColumnsMax);
}

int edb_table_get_record_item_columns(edb_table_t* table, int record_index, edb_record_t** record,
                                      edb_error_t** /*error*/) {
  return ReadRecordWithColumns(table, record_index, record, g_ItemColumns, g_ItemColumnsMax);
}
