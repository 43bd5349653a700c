// libFuzzer target: opens a mutated database from memory and reads all of
// it (every table, column, record and value, as edb-dump does). Seeded with
// the writer's small samples (and the shared real databases, cut to the
// input size). A crash, a hang or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <libbfio.h>

#include "ese/edb.h"
#include "tests/tools/edb-dump/value_render.h"

namespace {

void ReadTable(edb_table_t* table) {
  size_t name_size = 0;
  if (edb_table_get_utf16_name_size(table, &name_size, nullptr) == 1 && name_size < 65536) {
    std::u16string name(name_size, u'\0');
    edb_table_get_utf16_name(table, name.data(), name_size, nullptr);
  }
  int number_of_columns = 0;
  edb_table_get_number_of_columns(table, &number_of_columns, 0, nullptr);
  for (int index = 0; index < number_of_columns; index++) {
    edb_column_t* column = nullptr;
    if (edb_table_get_column(table, index, &column, 0, nullptr) != 1) continue;
    size_t size = 0;
    if (edb_column_get_utf16_name_size(column, &size, nullptr) == 1 && size < 65536) {
      std::u16string name(size, u'\0');
      edb_column_get_utf16_name(column, name.data(), size, nullptr);
    }
    edb_column_free(&column, nullptr);
  }
  int number_of_records = 0;
  if (edb_table_get_number_of_records(table, &number_of_records, nullptr) != 1) return;
  for (int record_index = 0; record_index < number_of_records; record_index++) {
    edb_record_t* record = nullptr;
    if (edb_table_get_record(table, record_index, &record, nullptr) != 1) continue;
    int number_of_values = 0;
    edb_record_get_number_of_values(record, &number_of_values, nullptr);
    for (int value_index = 0; value_index < number_of_values; value_index++) {
      uint32_t type = 0;
      edb_record_get_column_type(record, value_index, &type, nullptr);
      std::string text;
      edb_dump::RenderValue(record, value_index, type, &text);
    }
    edb_record_free(&record, nullptr);
  }
}

void ReadDatabase(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  libbfio_handle_t* handle = nullptr;
  if (libbfio_memory_range_initialize(&handle, nullptr) != 1) return;
  if (libbfio_memory_range_set(handle, bytes.data(), bytes.size(), nullptr) == 1) {
    edb_file_t* file = nullptr;
    if (edb_file_initialize(&file, nullptr) == 1 &&
        edb_file_open_file_io_handle(file, handle, EDB_OPEN_READ, nullptr) == 1) {
      int number_of_tables = 0;
      edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
      for (int entry = 0; entry < number_of_tables; entry++) {
        edb_table_t* table = nullptr;
        if (edb_file_get_table(file, entry, &table, nullptr) != 1) continue;
        ReadTable(table);
        edb_table_free(&table, nullptr);
      }
    }
    edb_file_free(&file, nullptr);
  }
  libbfio_handle_close(handle, nullptr);
  libbfio_handle_free(&handle, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // On a thread of its own: the reader keeps a few pages per thread (and
  // their pool) past the file's close, which would leave every run with more
  // allocations than frees and make libFuzzer scan for leaks after most runs.
  // The thread's end releases them, so only a real leak is left over.
  std::thread reader(ReadDatabase, data, size);
  reader.join();
  return 0;
}
