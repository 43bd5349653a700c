// edb-dump: prints what the ESE reader reads from a database.
//
//   edb-dump FILE         "file page_size=N format=0xN revision=0xN tables=N",
//                         then "table NAME columns=N records=N failed=N" per
//                         table in catalog order
//   edb-dump FILE TABLE   "column INDEX ID TYPE CODEPAGE NAME" per column,
//                         then "record N" and tab-separated NAME=VALUE for
//                         each column with a value, one line per record
//
// Exit status: 0 when every value read, 1 when any failed, 2 when the file
// (or the named table) could not be opened.
#include <cstdio>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_table_internal.h"
#include "platform/base/CString.h"
#include "tests/tools/edb-dump/value_render.h"

namespace {

std::string TableName(edb_table_t* table) {
  size_t size = 0;
  if (edb_table_get_utf16_name_size(table, &size, nullptr) != 1 || size == 0) return "";
  std::u16string name(size, u'\0');
  if (edb_table_get_utf16_name(table, name.data(), size, nullptr) != 1) return "";
  name.resize(size - 1);
  return Utf16ToUtf8(name);
}

std::string ColumnName(edb_record_t* record, int index) {
  size_t size = 0;
  if (edb_record_get_utf16_column_name_size(record, index, &size, nullptr) != 1 || size == 0) return "";
  std::u16string name(size, u'\0');
  if (edb_record_get_utf16_column_name(record, index, name.data(), size, nullptr) != 1) return "";
  name.resize(size - 1);
  return Utf16ToUtf8(name);
}

struct Column {
  std::string name;
  uint32_t identifier = 0;
  uint32_t type = 0;
  uint32_t codepage = 0;
};

std::vector<Column> TableColumns(edb_table_t* table) {
  std::vector<Column> columns;
  int number_of_columns = 0;
  if (edb_table_get_number_of_columns(table, &number_of_columns, 0, nullptr) != 1) return columns;
  for (int index = 0; index < number_of_columns; index++) {
    edb_column_t* column = nullptr;
    Column entry;
    if (edb_table_get_column(table, index, &column, 0, nullptr) == 1) {
      size_t size = 0;
      if (edb_column_get_utf16_name_size(column, &size, nullptr) == 1 && size > 0) {
        std::u16string name(size, u'\0');
        if (edb_column_get_utf16_name(column, name.data(), size, nullptr) == 1) {
          name.resize(size - 1);
          entry.name = Utf16ToUtf8(name);
        }
      }
      // The tool reads the catalog entry behind the column for its id,
      // type and code page.
      const edb_catalog_definition_t* definition = column->catalog_definition;
      entry.identifier = definition->identifier;
      entry.type = definition->column_type;
      entry.codepage = definition->codepage;
      edb_column_free(&column, nullptr);
    }
    columns.push_back(entry);
  }
  return columns;
}

// Reads every record of the table; prints them when `print` is set. Returns
// the number of records that failed (could not be read, or had a value that
// failed), or 1 with no records when they cannot be counted.
int DumpRecords(edb_table_t* table, const std::vector<Column>& columns, bool print, int* number_of_records) {
  *number_of_records = 0;
  if (edb_table_get_number_of_records(table, number_of_records, nullptr) != 1) {
    *number_of_records = 0;
    return 1;
  }
  int failed = 0;
  for (int record_index = 0; record_index < *number_of_records; record_index++) {
    edb_record_t* record = nullptr;
    std::string line = "record " + std::to_string(record_index);
    bool record_failed = false;
    if (edb_table_get_record(table, record_index, &record, nullptr) != 1) {
      record_failed = true;
      line += "\t!error";
    } else {
      int number_of_values = 0;
      edb_record_get_number_of_values(record, &number_of_values, nullptr);
      for (int value_index = 0; value_index < number_of_values; value_index++) {
        const uint32_t type = value_index < static_cast<int>(columns.size()) ? columns[value_index].type : 0;
        std::string text;
        edb_dump::RenderResult result = edb_dump::RenderValue(record, value_index, type, &text);
        if (result == edb_dump::RenderResult::kNoValue) continue;
        if (result == edb_dump::RenderResult::kFailed) record_failed = true;
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's insert for "literal" + string&&.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        line += "\t" + ColumnName(record, value_index) + "=" + text;
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      }
      edb_record_free(&record, nullptr);
    }
    if (record_failed) failed++;
    if (print) std::printf("%s\n", line.c_str());
  }
  return failed;
}

int LostBranches(edb_table_t* table) { return table->context->records_tree->damaged_branches(); }

int DumpFile(edb_file_t* file) {
  uint32_t page_size = 0, format_version = 0, format_revision = 0;
  int number_of_tables = 0;
  edb_file_get_page_size(file, &page_size, nullptr);
  edb_file_get_format_version(file, &format_version, &format_revision, nullptr);
  edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
  std::printf("file page_size=%u format=0x%x revision=0x%x tables=%d\n", page_size, format_version, format_revision,
              number_of_tables);
  int status = 0;
  for (int entry = 0; entry < number_of_tables; entry++) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, entry, &table, nullptr) != 1) {
      std::printf("table !error columns=0 records=0 failed=1\n");
      status = 1;
      continue;
    }
    const std::vector<Column> columns = TableColumns(table);
    int number_of_records = 0;
    // Branches of the record tree that had to be left out (a page that could
    // not be read, a loop) count as failures too: records were lost there.
    int failed = DumpRecords(table, columns, false, &number_of_records);
    failed += LostBranches(table);
    if (failed) status = 1;
    std::printf("table %s columns=%zu records=%d failed=%d\n", edb_dump::EscapeText(TableName(table)).c_str(),
                columns.size(), number_of_records, failed);
    edb_table_free(&table, nullptr);
  }
  return status;
}

int DumpTable(edb_file_t* file, const std::string& wanted_name) {
  int number_of_tables = 0;
  edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
  for (int entry = 0; entry < number_of_tables; entry++) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, entry, &table, nullptr) != 1) continue;
    if (TableName(table) != wanted_name) {
      edb_table_free(&table, nullptr);
      continue;
    }
    const std::vector<Column> columns = TableColumns(table);
    for (size_t index = 0; index < columns.size(); index++)
      std::printf("column %zu %u %u %u %s\n", index, columns[index].identifier, columns[index].type,
                  columns[index].codepage, edb_dump::EscapeText(columns[index].name).c_str());
    int number_of_records = 0;
    int failed = DumpRecords(table, columns, true, &number_of_records);
    failed += LostBranches(table);
    edb_table_free(&table, nullptr);
    return failed ? 1 : 0;
  }
  std::fprintf(stderr, "edb-dump: no table named %s\n", wanted_name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: edb-dump FILE [TABLE]\n");
    return 2;
  }
  edb_file_t* file = nullptr;
  if (edb_file_initialize(&file, nullptr) != 1) return 2;
  if (edb_file_open(file, argv[1], EDB_OPEN_READ, nullptr) != 1) {
    std::fprintf(stderr, "edb-dump: cannot open %s\n", argv[1]);
    edb_file_free(&file, nullptr);
    return 2;
  }
  const int status = argc == 3 ? DumpTable(file, argv[2]) : DumpFile(file);
  edb_file_free(&file, nullptr);
  return status;
}
