// Helpers of the long-value, multi-value and wanted-column tests: open a
// database file and a table by name, read a record, keep what was opened
// until the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_long_value.h"
#include "ese/edb_multi_value.h"

namespace ese_lv_test {

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The UTF-16LE bytes of `text`, as a code page 1200 column stores them.
inline std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// An open file; tables opened through it are freed with it.
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::filesystem::path& path) {
    EXPECT_EQ(edb_file_initialize(&file_, nullptr), 1);
    EXPECT_EQ(edb_file_open(file_, path.string().c_str(), EDB_OPEN_READ, nullptr), 1) << path;
  }
  ~OpenDatabase() {
    for (edb_table_t*& table : tables_) edb_table_free(&table, nullptr);
    edb_file_free(&file_, nullptr);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  edb_file_t* file() { return file_; }

  // The table named `name`, or nullptr (a test failure).
  edb_table_t* Table(const std::string& name) {
    int count = 0;
    EXPECT_EQ(edb_file_get_number_of_tables(file_, &count, nullptr), 1);
    for (int i = 0; i < count; ++i) {
      edb_table_t* table = nullptr;
      if (edb_file_get_table(file_, i, &table, nullptr) != 1) continue;
      if (TableName(table) == name) {
        tables_.push_back(table);
        return table;
      }
      edb_table_free(&table, nullptr);
    }
    ADD_FAILURE() << "no table " << name;
    return nullptr;
  }

  static std::string TableName(edb_table_t* table) {
    size_t size = 0;
    if (edb_table_get_utf16_name_size(table, &size, nullptr) != 1 || size == 0) return {};
    std::u16string name(size, u'\0');
    if (edb_table_get_utf16_name(table, name.data(), size, nullptr) != 1) return {};
    name.resize(size - 1);
    return Utf8(name);
  }

 private:
  edb_file_t* file_ = nullptr;
  std::vector<edb_table_t*> tables_;
};

// Owns one record for the length of a scope.
class RecordHolder {
 public:
  RecordHolder() = default;
  ~RecordHolder() { edb_record_free(&record_, nullptr); }
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  edb_record_t** out() { return &record_; }
  edb_record_t* get() const { return record_; }

 private:
  edb_record_t* record_ = nullptr;
};

// The whole long value behind a record value, segment by segment; result in
// `*result` (1, 0 or -1 as edb_record_get_long_value, or -1 when a segment
// fails).
inline std::string ReadLongValue(edb_record_t* record, int value_index, int* result, int* segments = nullptr) {
  edb_long_value_t* long_value = nullptr;
  *result = edb_record_get_long_value(record, value_index, &long_value, nullptr);
  if (*result != 1) return {};
  int count = 0;
  std::string bytes;
  if (edb_long_value_get_number_of_segments(long_value, &count, nullptr) != 1) *result = -1;
  for (int i = 0; *result == 1 && i < count; ++i) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (edb_long_value_get_segment_data(long_value, i, &data, &size, nullptr) != 1) {
      *result = -1;
      break;
    }
    bytes.append(reinterpret_cast<const char*>(data), size);
  }
  if (segments) *segments = count;
  edb_long_value_free(&long_value, nullptr);
  return bytes;
}

// Column index of `name` in the table's column order, or -1.
inline int ColumnIndex(edb_table_t* table, const std::string& name) {
  int count = 0;
  if (edb_table_get_number_of_columns(table, &count, 0, nullptr) != 1) return -1;
  for (int i = 0; i < count; ++i) {
    edb_column_t* column = nullptr;
    if (edb_table_get_column(table, i, &column, 0, nullptr) != 1) continue;
    size_t size = 0;
    std::u16string text;
    if (edb_column_get_utf16_name_size(column, &size, nullptr) == 1 && size > 0) {
      text.resize(size);
      if (edb_column_get_utf16_name(column, text.data(), size, nullptr) == 1) text.resize(size - 1);
    }
    edb_column_free(&column, nullptr);
    if (Utf8(text) == name) return i;
  }
  return -1;
}

}  // namespace ese_lv_test
