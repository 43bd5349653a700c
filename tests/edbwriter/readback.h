// Test helpers: read a database back through the reader and compare it with
// the description it was written from. Header-only, for the writer's tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_long_value.h"
#include "ese/edb_multi_value.h"
#include "ese/edb_table_internal.h"
#include "edbwriter/edb_writer.h"

namespace tw_edbw_test {

using tw_edbw::Bytes;

struct FileCloser {
  void operator()(edb_file_t* f) const { edb_file_free(&f, nullptr); }
};
struct TableCloser {
  void operator()(edb_table_t* t) const { edb_table_free(&t, nullptr); }
};
struct RecordCloser {
  void operator()(edb_record_t* r) const { edb_record_free(&r, nullptr); }
};
using FilePtr = std::unique_ptr<edb_file_t, FileCloser>;
using TablePtr = std::unique_ptr<edb_table_t, TableCloser>;
using RecordPtr = std::unique_ptr<edb_record_t, RecordCloser>;

// The whole file at `path` (empty when it cannot be read).
inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline FilePtr OpenEdb(const std::string& path) {
  edb_file_t* f = nullptr;
  if (edb_file_initialize(&f, nullptr) != 1) return nullptr;
  if (edb_file_open(f, path.c_str(), EDB_OPEN_READ, nullptr) != 1) {
    edb_file_free(&f, nullptr);
    return nullptr;
  }
  return FilePtr(f);
}

inline std::string TableName(edb_table_t* t) {
  size_t size = 0;
  if (edb_table_get_utf16_name_size(t, &size, nullptr) != 1 || size == 0) return "!noname";
  std::u16string name(size, u'\0');
  if (edb_table_get_utf16_name(t, name.data(), size, nullptr) != 1) return "!noname";
  name.resize(size - 1);
  return std::string(name.begin(), name.end());  // the names used here are ASCII
}

inline std::vector<std::string> TableNames(edb_file_t* f) {
  std::vector<std::string> names;
  int n = 0;
  edb_file_get_number_of_tables(f, &n, nullptr);
  for (int i = 0; i < n; ++i) {
    edb_table_t* t = nullptr;
    if (edb_file_get_table(f, i, &t, nullptr) != 1) {
      names.push_back("!error");
      continue;
    }
    names.push_back(TableName(t));
    edb_table_free(&t, nullptr);
  }
  return names;
}

inline TablePtr FindTable(edb_file_t* f, const std::string& name) {
  int n = 0;
  edb_file_get_number_of_tables(f, &n, nullptr);
  for (int i = 0; i < n; ++i) {
    edb_table_t* t = nullptr;
    if (edb_file_get_table(f, i, &t, nullptr) != 1) continue;
    if (TableName(t) == name) return TablePtr(t);
    edb_table_free(&t, nullptr);
  }
  return nullptr;
}

struct ColumnInfo {
  uint32_t id = 0, type = 0, codepage = 0;
  std::string name;
  bool operator==(const ColumnInfo& o) const {
    return id == o.id && type == o.type && codepage == o.codepage && name == o.name;
  }
};
inline std::ostream& operator<<(std::ostream& os, const ColumnInfo& c) {
  return os << "{" << c.id << " " << c.name << " type " << c.type << " cp " << c.codepage << "}";
}

inline std::vector<ColumnInfo> TableColumns(edb_table_t* t) {
  std::vector<ColumnInfo> cols;
  int n = 0;
  if (edb_table_get_number_of_columns(t, &n, 0, nullptr) != 1) return cols;
  for (int i = 0; i < n; ++i) {
    edb_column_t* c = nullptr;
    ColumnInfo info;
    if (edb_table_get_column(t, i, &c, 0, nullptr) == 1) {
      size_t size = 0;
      if (edb_column_get_utf16_name_size(c, &size, nullptr) == 1 && size > 0) {
        std::u16string name(size, u'\0');
        if (edb_column_get_utf16_name(c, name.data(), size, nullptr) == 1) {
          name.resize(size - 1);
          info.name.assign(name.begin(), name.end());
        }
      }
      info.id = c->catalog_definition->identifier;
      info.type = c->catalog_definition->column_type;
      info.codepage = c->catalog_definition->codepage;
      edb_column_free(&c, nullptr);
    }
    cols.push_back(info);
  }
  return cols;
}

inline int RecordCount(edb_table_t* t) {
  int n = -1;
  if (edb_table_get_number_of_records(t, &n, nullptr) != 1) return -1;
  return n;
}

// The text a value holds, as UTF-16, by the column's code page.
inline std::u16string ExpectedText(const Bytes& data, uint32_t codepage) {
  std::u16string s;
  if (codepage == 1200) {
    for (size_t i = 0; i + 1 < data.size(); i += 2)
      s.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8)));
  } else {
    for (unsigned char c : data) s.push_back(c == 0xe9 ? u'\u00e9' : static_cast<char16_t>(c));
  }
  return s;
}

// Value i of `object` through a pair of UTF-16 getters (size with the
// terminator, then the text), without the terminator; "!error" on failure.
template <typename Object, typename SizeGetter, typename TextGetter>
inline std::u16string Utf16Through(Object* object, int i, SizeGetter get_size, TextGetter get_text) {
  size_t size = 0;
  if (get_size(object, i, &size, nullptr) != 1 || size == 0) return u"!error";
  std::u16string s(size, u'\0');
  if (get_text(object, i, s.data(), size, nullptr) != 1) return u"!error";
  s.resize(size - 1);
  return s;
}

inline std::u16string ValueText(edb_record_t* r, int i) {
  return Utf16Through(r, i, edb_record_get_value_utf16_string_size, edb_record_get_value_utf16_string);
}

inline std::u16string MultiText(edb_multi_value_t* mv, int i) {
  return Utf16Through(mv, i, edb_multi_value_get_value_utf16_string_size, edb_multi_value_get_value_utf16_string);
}

inline Bytes LongValueBytes(edb_record_t* r, int i, int* segments) {
  edb_long_value_t* lv = nullptr;
  if (edb_record_get_long_value(r, i, &lv, nullptr) != 1) return "!error";
  Bytes out;
  int n = 0;
  edb_long_value_get_number_of_segments(lv, &n, nullptr);
  for (int s = 0; s < n; ++s) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (edb_long_value_get_segment_data(lv, s, &data, &size, nullptr) != 1) {
      out = "!error";
      break;
    }
    out.append(reinterpret_cast<const char*>(data), size);
  }
  edb_long_value_free(&lv, nullptr);
  if (segments) *segments = n;
  return out;
}

// The description's columns in the reader's order: the template's, then the
// table's own, each by identifier.
inline std::vector<tw_edbw::Column> ColumnsInOrder(const tw_edbw::Database& db, const tw_edbw::Table& t) {
  auto by_id = [](std::vector<tw_edbw::Column> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return v;
  };
  std::vector<tw_edbw::Column> out;
  if (!t.template_name.empty())
    for (const auto& other : db.tables)
      if (other.name == t.template_name) out = by_id(other.columns);
  for (const auto& c : by_id(t.columns)) out.push_back(c);
  return out;
}

inline size_t ResolveColumn(const std::vector<tw_edbw::Column>& cols, size_t own_start, const tw_edbw::ColumnRef& ref) {
  for (size_t pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < cols.size(); ++i) {
      if ((i >= own_start) != (pass == 0)) continue;
      if (ref.name.empty() ? cols[i].id == ref.id : cols[i].name == ref.name) return i;
    }
  ADD_FAILURE() << "no such column in the description";
  return 0;
}

// Compares one value of a record with what the description holds.
inline void ExpectValue(edb_record_t* r, int i, const tw_edbw::Column& col, const tw_edbw::Value* v,
                        const std::string& where) {
  using tw_edbw::Value;
  SCOPED_TRACE(where + " column " + col.name);
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  ASSERT_EQ(edb_record_get_value(r, i, &data, &size, &flags, nullptr), 1);
  const bool empty = !v || (v->kind == Value::Kind::kPlain && v->data.empty() && v->compression == Value::Compression::kNone);
  if (empty) {
    EXPECT_EQ(size, 0u);
    return;
  }
  const bool text = col.type == tw_edbw::kText || col.type == tw_edbw::kLongText;
  switch (v->kind) {
    case Value::Kind::kPlain:
      if (v->compression == Value::Compression::kNone) {
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data), size), v->data);
        if (col.id >= 256 && v->flags_override < 0) {
          EXPECT_EQ(flags & 0x0e, 0);
        }
      } else {
        EXPECT_EQ(flags & 0x02, 0x02);
        if (text) {
          EXPECT_EQ(ValueText(r, i), ExpectedText(v->data, col.codepage));
        } else {
          size_t n = 0;
          ASSERT_EQ(edb_record_get_value_binary_data_size(r, i, &n, nullptr), 1);
          Bytes out(n, '\0');
          ASSERT_EQ(edb_record_get_value_binary_data(r, i, reinterpret_cast<uint8_t*>(out.data()), n, nullptr), 1);
          EXPECT_EQ(out, v->data);
        }
      }
      break;
    case Value::Kind::kLong: {
      EXPECT_EQ(flags & 0x0c, 0x04);
      int segments = 0;
      const Bytes got = LongValueBytes(r, i, &segments);
      EXPECT_EQ(got.size(), v->data.size());
      EXPECT_TRUE(got == v->data);
      if (v->segment_size) {
        EXPECT_EQ(static_cast<size_t>(segments), (v->data.size() + v->segment_size - 1) / v->segment_size);
      }
      break;
    }
    case Value::Kind::kMulti: {
      EXPECT_EQ(flags & 0x0c, 0x08);
      edb_multi_value_t* mv = nullptr;
      ASSERT_EQ(edb_record_get_multi_value(r, i, &mv, nullptr), 1);
      int n = 0;
      edb_multi_value_get_number_of_values(mv, &n, nullptr);
      EXPECT_EQ(static_cast<size_t>(n), v->items.size());
      for (int k = 0; k < n && k < static_cast<int>(v->items.size()); ++k) {
        if (k == 0 && v->compression != Value::Compression::kNone) {
          if (text) {
            EXPECT_EQ(MultiText(mv, 0), ExpectedText(v->items[0], col.codepage));
          }
          continue;
        }
        uint32_t type = 0;
        const uint8_t* item = nullptr;
        size_t item_size = 0;
        ASSERT_EQ(edb_multi_value_get_value(mv, k, &type, &item, &item_size, nullptr), 1);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(item), item_size), v->items[k]) << "item " << k;
        if (text) {
          EXPECT_EQ(MultiText(mv, k), ExpectedText(v->items[k], col.codepage));
        }
      }
      edb_multi_value_free(&mv, nullptr);
      break;
    }
  }
}

// Everything the description says about its tables, read back.
inline void ExpectRoundTrip(const tw_edbw::Database& db, const std::string& path) {
  FilePtr f = OpenEdb(path);
  ASSERT_TRUE(f);
  uint32_t page_size = 0, version = 0, revision = 0;
  edb_file_get_page_size(f.get(), &page_size, nullptr);
  edb_file_get_format_version(f.get(), &version, &revision, nullptr);
  EXPECT_EQ(page_size, db.options.page_size);
  EXPECT_EQ(version, db.options.format_version);
  EXPECT_EQ(revision, db.options.format_revision);
  for (const auto& t : db.tables) {
    SCOPED_TRACE("table " + t.name);
    TablePtr table = FindTable(f.get(), t.name);
    ASSERT_TRUE(table);
    const auto cols = ColumnsInOrder(db, t);
    const size_t own_start = cols.size() - t.columns.size();
    std::vector<ColumnInfo> want;
    for (const auto& c : cols) want.push_back(ColumnInfo{c.id, c.type, c.codepage, c.name});
    EXPECT_EQ(TableColumns(table.get()), want);
    ASSERT_EQ(RecordCount(table.get()), static_cast<int>(t.rows.size()));
    for (size_t ri = 0; ri < t.rows.size(); ++ri) {
      edb_record_t* rec = nullptr;
      ASSERT_EQ(edb_table_get_record(table.get(), static_cast<int>(ri), &rec, nullptr), 1) << "record " << ri;
      RecordPtr record(rec);
      std::vector<const tw_edbw::Value*> values(cols.size(), nullptr);
      for (const auto& cell : t.rows[ri]) values[ResolveColumn(cols, own_start, cell.column)] = &cell.value;
      for (size_t ci = 0; ci < cols.size(); ++ci)
        ExpectValue(record.get(), static_cast<int>(ci), cols[ci], values[ci], "record " + std::to_string(ri));
    }
  }
}

}  // namespace tw_edbw_test
