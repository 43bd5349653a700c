// Inside the ESE reader: what an open table, a column and a record hold.
// A table's state lives in a TableContext shared by the table and every
// record made from it: the file's pages, the catalog, the column order, the
// records tree and (when the table has one) the long-value tree. Records
// copy their values, so they stay valid after their pages leave the cache,
// and keep the context alive, so a record may outlive its table and file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_catalog_internal.h"
#include "ese/edb_page_internal.h"
#include "ese/edb_page_tree_internal.h"

namespace edb {

// What the file, its tables and records share: the pages and the catalog.
struct FileContext {
  std::shared_ptr<PageSource> pages;
  std::shared_ptr<const edb_catalog_t> catalog;
};

struct TableContext {
  std::shared_ptr<const FileContext> file;
  const edb_table_definition_t* table_definition = nullptr;
  const edb_table_definition_t* template_table_definition = nullptr;  // may be none
  // Every column in record order: the template's first, then the own ones.
  std::vector<const edb_catalog_definition_t*> columns;
  int number_of_template_columns = 0;
  std::unique_ptr<PageTree> records_tree;
  std::unique_ptr<PageTree> long_values_tree;  // none without a long-value definition

  const edb_io_handle_t& io() const { return file->pages->io(); }
};

}  // namespace edb

struct edb_table {
  std::shared_ptr<edb::TableContext> context;
};

struct edb_column {
  std::shared_ptr<const edb::FileContext> file;  // keeps the definition alive
  const edb_catalog_definition_t* catalog_definition = nullptr;
};

// One value of a record: an owned copy of its bytes and its flags byte.
struct edb_record_value_t {
  uint32_t column_type = 0;
  int32_t codepage = 0;     // text columns: the column's, or the file's ascii code page
  std::vector<uint8_t> data;  // empty: the column has no value
  bool has_flags = false;   // a tagged value with a flags byte
  uint8_t flags = 0;        // EDB_VALUE_FLAG_*
  bool damaged = false;     // the value's bytes ran past its record: getters fail
  // Entries set by the multi-value split: (offset, size) into `data`.
  std::vector<std::pair<size_t, size_t>> entries;

  bool has_data() const { return !data.empty(); }
};

struct edb_record {
  std::shared_ptr<edb::TableContext> table;
  uint8_t flags = 0;
  std::vector<edb_record_value_t> values;  // one per handled column, in column order
  // The records-tree leaf page the record was read from: where a value it
  // holds but that cannot be read is noted (NoteRecordDamage).
  uint32_t leaf_page_number = 0;
};

namespace edb {

// Which columns a record parse keeps. The default keeps every column; the
// wanted-column readers handle only `maximum_values` columns from index 0
// and keep the data of those for which `is_wanted` says so (the others get
// a value without data; reading positions move on as if they were kept).
struct RecordColumnFilter {
  int maximum_values = -1;                  // -1: every column
  std::function<bool(int)> is_wanted;       // empty: every handled column
};

// Builds a table over a table definition (and its template, or none).
int MakeTableContext(const std::shared_ptr<const FileContext>& file, const edb_table_definition_t* table_definition,
                     const edb_table_definition_t* template_table_definition,
                     std::shared_ptr<TableContext>* context);

// A record object to fill, from the records freed on this thread when there
// is one (hot path: reading a table record after record then allocates
// neither the record nor its values' buffers anew), else a new one; nullptr
// when out of memory. It holds no table and no values that anyone can see.
edb_record_t* TakeRecord();
// Hands a record back (edb_record_free): kept for TakeRecord while this
// thread keeps fewer than a few, else deleted. Its table is let go at once.
void GiveBackRecord(edb_record_t* record);

// Notes the record's leaf page as damaged under its table: the record holds
// a value that cannot be read (a long value its table has no tree for, a
// compressed value that does not decompress, a multi value that does not
// split). Nothing for a record that was not read from a tree.
void NoteRecordDamage(const edb_record_t& record);

// Reads record `record_index` of the table through `filter` into a new record.
// 1, or -1 (no record made) when the leaf cannot be had or the record fails.
int ReadTableRecord(const std::shared_ptr<TableContext>& table, int record_index, const RecordColumnFilter& filter,
                    edb_record_t** record);

}  // namespace edb

// Parses the data of record leaf `definition` into one value per column
// (through `filter`). The values array is resized to the number of handled
// columns first. 1, or -1 for a record that cannot be read.
int edb_data_definition_read_record(const edb_data_definition_t& definition, edb::TableContext& table,
                                    const edb::RecordColumnFilter& filter, std::vector<edb_record_value_t>* values,
                                    edb_error_t** error);

namespace edb {

// The parse itself, over the bytes of one record (what the function above
// does once it has the leaf's data). 1, or -1 for a record that cannot be
// read.
int ParseRecordData(const ByteView& record, const TableContext& table, const RecordColumnFilter& filter,
                    std::vector<edb_record_value_t>* values);

}  // namespace edb

// The value at `value_index`, or nullptr (index outside the values).
const edb_record_value_t* edb_record_get_value_entry(const edb_record_t* record, int value_index);
