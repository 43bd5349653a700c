// Column maps and the property column map of the 2010 body tables.
#include "store/column_map.h"

#include <string>
#include <unordered_map>

#include "ese/edb_wanted_columns.h"
#include "store/column_numbers.h"

int ForEachColumnName(edb_table_t* table, const std::function<void(int, const CString&)>& visit,
                      bool stop_on_unreadable) {
  int count = 0;
  if (!table || edb_table_get_number_of_columns(table, &count, 0, nullptr) != 1) return -1;
  for (int index = 0; index < count; ++index) {
    edb_column_t* column = nullptr;
    size_t size = 0;
    std::u16string name;
    // The chain stops at the first call that fails, and size > 0 keeps the name from being read
    // into an empty buffer.
    bool readable = edb_table_get_column(table, index, &column, 0, nullptr) == 1 &&
                    edb_column_get_utf16_name_size(column, &size, nullptr) == 1 && size > 0;
    if (readable) {
      name.assign(size, u'\0');
      readable = edb_column_get_utf16_name(column, name.data(), size, nullptr) == 1;
    }
    // A column can open and still have no readable name, so it is freed here, ahead of the skip,
    // the early return and the visit.
    if (column) edb_column_free(&column, nullptr);
    if (!readable) {
      if (stop_on_unreadable) return -1;
      continue;
    }
    // A buffer of 6 units holding "N67b0" and a terminator is cut to 5; with the terminator left
    // in, the exact lookup in ApplyColumnMap would miss the name.
    name.resize(Utf16Length(name.c_str()));
    visit(index, CString(std::move(name)));
  }
  return 1;
}

int ApplyColumnMap(edb_table_t* table, const ColumnMapEntry* entries, size_t count, CList<int, int>* listed,
                   bool list_all, bool stop_on_unreadable) {
  // Resetting before the walk leaves every global not found when the columns cannot be counted. A
  // walk stopped part-way keeps the indexes set so far.
  for (size_t i = 0; i < count; ++i) *entries[i].global = kColumnNotFound;
  // One name may feed several globals (the "Msg" key column does).
  std::unordered_multimap<std::u16string, const ColumnMapEntry*> by_name;
  for (size_t i = 0; i < count; ++i) by_name.emplace(entries[i].name, &entries[i]);
  return ForEachColumnName(
      table,
      [&](int index, const CString& name) {
        auto [first, last] = by_name.equal_range(name.str());
        if (first == last) return;
        // Gathered over all entries of the name, so a column that feeds two globals is still
        // listed once. If two columns share a name, the later index wins in the globals, yet both
        // can be listed.
        bool list_it = list_all;
        for (auto it = first; it != last; ++it) {
          *it->second->global = index;
          list_it = list_it || it->second->listed;
        }
        if (listed && list_it) listed->AddTail(index);
      },
      stop_on_unreadable);
}

int LargestColumnIndex(const CList<int, int>& list) {
  // A result of 0 can mean an empty list or column 0.
  int largest = 0;
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    const int index = list.GetNext(pos);
    if (index > largest) largest = index;
  }
  return largest;
}

namespace {

// S70 becomes {u"S70", &g_ColMsgS70, false}.
#define TW_BODY_ITEM_ENTRY(name) {u## #name, &g_ColMsg##name, false},
const ColumnMapEntry kMessageColumnMap[] = {
    // The six key columns go into both wanted-column lists.
    {u"N67b0", &g_ColMsgN67b0, true},
    {u"L3705", &g_ColMsgL3705, true},
    {u"S3707", &g_ColMsgS3707, true},
    {u"S3001", &g_ColMsgS3001, true},
    {u"N67b3", &g_ColMsgN67b3, true},
    {u"N65f9", &g_ColMsgN65f9, true},
    // The attachment data, shared with the 2003/2007 attachment table.
    {u"N3701", &g_ColAttN3701, false},
    TW_MSG_COLUMNS_BODY_ITEMS(TW_BODY_ITEM_ENTRY)};
#undef TW_BODY_ITEM_ENTRY

}  // namespace

void MapMessageColumns(edb_table_t* table, edb_error_t** /*error*/) {
  g_ItemColumns.RemoveAll();
  CList<int, int> keys;
  // The result can be ignored: unreadable names are skipped, and if the columns cannot be counted
  // the globals stay at kColumnNotFound and keys stays empty.
  ApplyColumnMap(table, kMessageColumnMap, std::size(kMessageColumnMap), &keys, false, false);
  // Every found column is wanted by the item reader; the keys also by the scan reader.
  for (const ColumnMapEntry& entry : kMessageColumnMap) {
    if (ColumnFound(*entry.global)) g_ItemColumns.AddTail(*entry.global);
  }
  // The keys follow the table's column order, while g_ItemColumns follows the order of the map.
  for (POSITION pos = keys.GetHeadPosition(); pos;) g_ScanColumns.AddTail(keys.GetNext(pos));
  g_ItemColumnsMax = LargestColumnIndex(g_ItemColumns);
}

std::vector<const char16_t*> MessageColumnNames() {
  std::vector<const char16_t*> names;
  // The pointers refer to string literals, so they outlive the vector.
  for (const ColumnMapEntry& entry : kMessageColumnMap) names.push_back(entry.name);
  return names;
}
