// Helpers of the ESE reader tests (see ese_test_util.h).
#include "tests/ese/ese_test_util.h"

#include <fstream>
#include <iterator>

#include "platform/base/CString.h"
#include "tests/common/testdata.h"
#include "tests/tools/edb-dump/value_render.h"

namespace ese_test {

OpenFile::OpenFile(const std::filesystem::path& path) {
  if (edb_file_initialize(&file_, nullptr) != 1) return;
  opened_ = edb_file_open(file_, path.string().c_str(), EDB_OPEN_READ, nullptr) == 1;
}

OpenFile::~OpenFile() { edb_file_free(&file_, nullptr); }

std::string TableName(edb_table_t* table) {
  size_t size = 0;
  if (edb_table_get_utf16_name_size(table, &size, nullptr) != 1 || size == 0) return "";
  std::u16string name(size, u'\0');
  if (edb_table_get_utf16_name(table, name.data(), size, nullptr) != 1) return "";
  name.resize(size - 1);
  return Utf16ToUtf8(name);
}

edb_table_t* OpenTable(edb_file_t* file, const std::string& name) {
  int number_of_tables = 0;
  edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
  for (int entry = 0; entry < number_of_tables; entry++) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, entry, &table, nullptr) != 1) continue;
    if (TableName(table) == name) return table;
    edb_table_free(&table, nullptr);
  }
  return nullptr;
}

namespace {

std::string ColumnName(edb_table_t* table, int index) {
  edb_column_t* column = nullptr;
  std::string result = "?";
  if (edb_table_get_column(table, index, &column, 0, nullptr) != 1) return result;
  size_t size = 0;
  if (edb_column_get_utf16_name_size(column, &size, nullptr) == 1 && size > 0) {
    std::u16string name(size, u'\0');
    if (edb_column_get_utf16_name(column, name.data(), size, nullptr) == 1) {
      name.resize(size - 1);
      result = Utf16ToUtf8(name);
    }
  }
  edb_column_free(&column, nullptr);
  return result;
}

// Dumps the records; counts those that failed.
std::string DumpRecords(edb_table_t* table, int* records, int* failed) {
  std::string out;
  *records = 0;
  *failed = 0;
  if (edb_table_get_number_of_records(table, records, nullptr) != 1) {
    *failed = 1;
    return "records !error\n";
  }
  for (int index = 0; index < *records; index++) {
    edb_record_t* record = nullptr;
    out += "record " + std::to_string(index);
    if (edb_table_get_record(table, index, &record, nullptr) != 1) {
      (*failed)++;
      out += " !error\n";
      continue;
    }
    int number_of_values = 0;
    edb_record_get_number_of_values(record, &number_of_values, nullptr);
    bool record_failed = false;
    for (int value_index = 0; value_index < number_of_values; value_index++) {
      uint32_t type = 0;
      edb_record_get_column_type(record, value_index, &type, nullptr);
      std::string text;
      auto result = edb_dump::RenderValue(record, value_index, type, &text);
      if (result == edb_dump::RenderResult::kNoValue) continue;
      if (result == edb_dump::RenderResult::kFailed) record_failed = true;
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's insert for "literal" + string&&.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      out += "\t" + std::to_string(value_index) + "=" + text;
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    if (record_failed) (*failed)++;
    out += "\n";
    edb_record_free(&record, nullptr);
  }
  return out;
}

}  // namespace

std::string DumpTable(edb_table_t* table) {
  std::string out = "table " + TableName(table) + "\n";
  int number_of_columns = 0;
  edb_table_get_number_of_columns(table, &number_of_columns, 0, nullptr);
  for (int index = 0; index < number_of_columns; index++) out += "column " + ColumnName(table, index) + "\n";
  int records = 0, failed = 0;
  out += DumpRecords(table, &records, &failed);
  return out;
}

std::vector<TableSummary> Summarize(edb_file_t* file) {
  std::vector<TableSummary> summaries;
  int number_of_tables = 0;
  edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
  for (int entry = 0; entry < number_of_tables; entry++) {
    TableSummary summary;
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, entry, &table, nullptr) != 1) {
      summary.name = "!error";
      summary.failed = 1;
      summaries.push_back(summary);
      continue;
    }
    summary.name = TableName(table);
    edb_table_get_number_of_columns(table, &summary.columns, 0, nullptr);
    DumpRecords(table, &summary.records, &summary.failed);
    edb_table_free(&table, nullptr);
    summaries.push_back(summary);
  }
  return summaries;
}

std::string DumpAll(edb_file_t* file) {
  std::string out;
  int number_of_tables = 0;
  edb_file_get_number_of_tables(file, &number_of_tables, nullptr);
  for (int entry = 0; entry < number_of_tables; entry++) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, entry, &table, nullptr) != 1) {
      out += "table !error\n";
      continue;
    }
    out += DumpTable(table);
    edb_table_free(&table, nullptr);
  }
  return out;
}

std::filesystem::path CopyToScratch(const std::filesystem::path& source, const std::string& name) {
  std::filesystem::path target = tw_test::ScratchDir() / name;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  return target;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

void FixHeaderChecksum(std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t checksum = 0x89abcdefU;
  for (size_t word = offset + 4; word + 4 <= offset + 2048; word += 4) checksum ^= GetU32(bytes, word);
  PutU32(bytes, offset, checksum);
}

}  // namespace ese_test
