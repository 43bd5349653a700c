// Record data parse on records built byte by byte: fixed, variable and
// tagged values, the null bits, both tagged layouts, and the damaged or
// unusual records that once hid or shifted values.
#include <gtest/gtest.h>

#include <optional>

#include "ese/edb_table_internal.h"
#include "platform/base/CString.h"

namespace {

struct ColumnSpec {
  uint32_t id;
  uint32_t type;
  uint32_t space_usage = 0;
  uint32_t codepage = 0;
};

// A table over hand-made catalog definitions, and records parsed for it.
class Table {
 public:
  explicit Table(std::vector<ColumnSpec> columns, uint32_t revision = 0x14, uint32_t page_size = 4096,
                 std::vector<ColumnSpec> template_columns = {}) {
    edb_io_handle_t io;
    io.format_version = 0x620;
    io.format_revision = revision;
    io.page_size = page_size;
    auto file = std::make_shared<edb::FileContext>();
    file->pages = std::make_shared<edb::PageSource>(io, nullptr);
    context_ = std::make_shared<edb::TableContext>();
    context_->file = file;
    context_->table_definition = &table_definition_;
    if (!template_columns.empty()) {
      context_->template_table_definition = &template_definition_;
      for (const ColumnSpec& spec : template_columns) Add(spec, &template_definition_);
      context_->number_of_template_columns = static_cast<int>(template_columns.size());
    }
    for (const ColumnSpec& spec : columns) Add(spec, &table_definition_);
    for (const auto& column : template_definition_.column_catalog_definitions) context_->columns.push_back(column.get());
    for (const auto& column : table_definition_.column_catalog_definitions) context_->columns.push_back(column.get());
  }

  // Parses `bytes` into a record; nullopt when the record fails.
  std::optional<edb_record_t> Parse(const std::vector<uint8_t>& bytes, const edb::RecordColumnFilter& filter = {}) {
    edb_record_t record;
    record.table = context_;
    if (edb::ParseRecordData(edb::ByteView(bytes.data(), bytes.size()), *context_, filter, &record.values) != 1)
      return std::nullopt;
    return record;
  }

 private:
  void Add(const ColumnSpec& spec, edb_table_definition_t* table) {
    auto column = std::make_unique<edb_catalog_definition_t>();
    column->type = EDB_CATALOG_DEFINITION_TYPE_COLUMN;
    column->identifier = spec.id;
    column->column_type = spec.type;
    column->space_usage = spec.space_usage;
    column->codepage = spec.codepage;
    column->has_name = true;
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's insert for "literal" + string&&.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    column->name = "c" + std::to_string(spec.id);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    table->column_catalog_definitions.push_back(std::move(column));
  }

  edb_table_definition_t table_definition_;
  edb_table_definition_t template_definition_;
  std::shared_ptr<edb::TableContext> context_;
};

// The raw bytes of value `index` ("-" for no value, "!" for a failed read).
std::string Bytes(edb_record_t& record, int index) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_value(&record, index, &data, &size, &flags, nullptr) != 1) return "!";
  if (size == 0) return "-";
  std::string out;
  char hex[3];
  for (size_t i = 0; i < size; i++) {
    std::snprintf(hex, sizeof(hex), "%02x", data[i]);
    out += hex;
  }
  return out;
}

uint8_t Flags(edb_record_t& record, int index) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  edb_record_get_value(&record, index, &data, &size, &flags, nullptr);
  return flags;
}

std::vector<std::string> AllBytes(edb_record_t& record) {
  std::vector<std::string> out;
  for (size_t i = 0; i < record.values.size(); i++) out.push_back(Bytes(record, static_cast<int>(i)));
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(RecordParse, fixed_columns_null_bits_and_absent_columns) {
  Table table({{1, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, 4},
               {2, EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED, 2},
               {3, EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED, 1},
               {5, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, 4}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    V expected;
  };
  const Case cases[] = {
      {"last fixed 3: column 5 has no value and takes no bytes",
       {0x03, 0x7f, 0x0c, 0x00, 1, 0, 0, 0, 2, 0, 3, 0x00}, {"01000000", "0200", "03", "-"}},
      {"null bit of column 2: no value, not its filler",
       {0x03, 0x7f, 0x0c, 0x00, 1, 0, 0, 0, 0x2a, 0x2a, 3, 0x02}, {"01000000", "-", "03", "-"}},
      {"fixed data cut by the record's end: that value fails, the others read",
       {0x05, 0x7f, 0x04, 0x00, 1, 0, 0, 0}, {"01000000", "!", "!", "!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = table.Parse(c.bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(AllBytes(*record), c.expected);
  }
  // A typed getter on a null fixed column: 0 and the out value untouched.
  auto record = table.Parse({0x03, 0x7f, 0x0c, 0x00, 1, 0, 0, 0, 0x2a, 0x2a, 3, 0x02});
  uint16_t value = 0x7777;
  EXPECT_EQ(edb_record_get_value_16bit(&*record, 1, &value, nullptr), 0);
  EXPECT_EQ(value, 0x7777);
  uint32_t wide = 0;
  EXPECT_EQ(edb_record_get_value_32bit(&*record, 0, &wide, nullptr), 1);
  EXPECT_EQ(wide, 1u);
}

TEST(RecordParse, variable_entries_and_entries_without_a_column) {
  struct Case {
    const char* name;
    std::vector<ColumnSpec> columns;
    std::vector<uint8_t> bytes;
    V expected;
  };
  const std::vector<uint8_t> data = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
  auto record_with = [&](std::vector<uint16_t> entries) {
    std::vector<uint8_t> bytes = {0x00, static_cast<uint8_t>(127 + entries.size()), 0x04, 0x00};
    for (uint16_t entry : entries) {
      bytes.push_back(entry & 0xff);
      bytes.push_back(entry >> 8);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  };
  const Case cases[] = {
      {"an empty entry between two values does not shift the second",
       {{128, EDB_COLUMN_TYPE_BINARY_DATA}, {129, EDB_COLUMN_TYPE_BINARY_DATA}, {130, EDB_COLUMN_TYPE_BINARY_DATA}},
       record_with({0x0005, 0x8005, 0x0009}), {"a0a1a2a3a4", "-", "a5a6a7a8"}},
      {"a value whose column was removed is not counted into the next column",
       {{128, EDB_COLUMN_TYPE_BINARY_DATA}, {130, EDB_COLUMN_TYPE_BINARY_DATA}},
       record_with({0x0003, 0x0007, 0x0009}), {"a0a1a2", "a7a8"}},
      {"a column past the last entry has no value",
       {{128, EDB_COLUMN_TYPE_BINARY_DATA}, {131, EDB_COLUMN_TYPE_BINARY_DATA}},
       record_with({0x0002}), {"a0a1", "-"}},
      {"an entry past the record fails its value only",
       {{128, EDB_COLUMN_TYPE_BINARY_DATA}, {129, EDB_COLUMN_TYPE_BINARY_DATA}},
       record_with({0x0002, 0x0040}), {"a0a1", "!"}},
      {"falling end offsets fail that value only",
       {{128, EDB_COLUMN_TYPE_BINARY_DATA}, {129, EDB_COLUMN_TYPE_BINARY_DATA}, {130, EDB_COLUMN_TYPE_BINARY_DATA}},
       record_with({0x0004, 0x0002, 0x0006}), {"a0a1a2a3", "!", "a4a5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.columns);
    auto record = table.Parse(c.bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(AllBytes(*record), c.expected);
  }
}

TEST(RecordParse, tagged_values_in_the_indexed_layout) {
  const std::vector<ColumnSpec> columns = {
      {256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}, {257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA},
      {258, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}};
  // Header with no fixed or variable columns: tagged data starts at 4.
  auto record_with = [](std::vector<std::pair<uint16_t, uint16_t>> index, size_t data_size) {
    std::vector<uint8_t> bytes = {0x00, 0x7f, 0x04, 0x00};
    for (auto [identifier, offset] : index) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(identifier & 0xff), static_cast<uint8_t>(identifier >> 8),
                                 static_cast<uint8_t>(offset & 0xff), static_cast<uint8_t>(offset >> 8)});
    }
    for (size_t i = 0; i < data_size; i++) bytes.push_back(static_cast<uint8_t>(0xb0 + i));
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    V expected;
    uint8_t flags_of_first = 0;
  };
  const Case cases[] = {
      {"values run to the next offset; the last to the end", record_with({{256, 0x0008}, {258, 0x000c}}, 10),
       {"b0b1b2b3", "-", "b4b5b6b7b8b9"}},
      {"offset bit 0x4000: the first byte is the flags byte", record_with({{256, 0x4008}, {258, 0x000c}}, 10),
       {"b1b2b3", "-", "b4b5b6b7b8b9"}, 0xb0},
      {"an entry whose column was deleted hides nothing after it",
       record_with({{256, 0x000c}, {300, 0x000e}, {258, 0x0010}}, 6), {"b0b1", "-", "b4b5"}},
      {"two entries at one offset: the first is empty, it does not swallow the record",
       record_with({{256, 0x000c}, {257, 0x000c}, {258, 0x000e}}, 5), {"-", "b0b1", "b2b3b4"}},
      {"an offset past the record fails that value only",
       record_with({{256, 0x0008}, {258, 0x0040}}, 4), {"!", "-", "!"}},
      {"fewer than 4 bytes after the variable data: no tagged data", {0x00, 0x7f, 0x04, 0x00, 0x01}, {"-", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(columns);
    auto record = table.Parse(c.bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(AllBytes(*record), c.expected);
    EXPECT_EQ(Flags(*record, 0), c.flags_of_first);
  }
  // Index damage that leaves no trustworthy tagged data fails the record.
  Table table(columns);
  EXPECT_FALSE(table.Parse(record_with({{256, 0x0000}}, 4)));                  // index size 0
  EXPECT_FALSE(table.Parse(record_with({{256, 0x000c}, {258, 0x0009}}, 8)));  // falling offsets
}

TEST(RecordParse, tagged_values_on_large_pages_all_carry_a_flags_byte) {
  Table table({{256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}, {257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}}, 0x14, 16384);
  auto record = table.Parse({0x00, 0x7f, 0x04, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x01, 0x0b, 0x00,
                             0x04, 0xc1, 0xc2, 0x08, 0xd1, 0xd2});
  ASSERT_TRUE(record);
  EXPECT_EQ(AllBytes(*record), (V{"c1c2", "d1d2"}));
  EXPECT_EQ(Flags(*record, 0), EDB_VALUE_FLAG_LONG_VALUE);
  EXPECT_EQ(Flags(*record, 1), EDB_VALUE_FLAG_MULTI_VALUE);
}

TEST(RecordParse, tagged_values_in_the_linear_layout_of_old_formats) {
  Table table({{256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA},
               {257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA},
               {258, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}},
              0x02);
  // 256: 2 bytes; 258: size word 0x8004, a flags byte and 3 bytes.
  auto record = table.Parse({0x00, 0x7f, 0x04, 0x00, 0x00, 0x01, 0x02, 0x00, 0xe1, 0xe2, 0x02, 0x01, 0x04, 0x80,
                             0x02, 0xf1, 0xf2, 0xf3});
  ASSERT_TRUE(record);
  EXPECT_EQ(AllBytes(*record), (V{"e1e2", "-", "f1f2f3"}));
  EXPECT_EQ(Flags(*record, 2), EDB_VALUE_FLAG_COMPRESSED);
  // An entry longer than the record fails that value; the one before reads.
  auto cut = table.Parse({0x00, 0x7f, 0x04, 0x00, 0x00, 0x01, 0x02, 0x00, 0xe1, 0xe2, 0x02, 0x01, 0x09, 0x00, 0xf1});
  ASSERT_TRUE(cut);
  EXPECT_EQ(AllBytes(*cut), (V{"e1e2", "-", "!"}));
}

TEST(RecordParse, records_that_cannot_be_read) {
  Table plain({{1, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, 4}});
  EXPECT_FALSE(plain.Parse({0x01, 0x7f, 0x08}));  // shorter than 4 bytes
  Table bad_type({{1, 18, 4}});
  EXPECT_FALSE(bad_type.Parse({0x01, 0x7f, 0x09, 0x00, 1, 0, 0, 0, 0}));
  Table huge_fixed({{1, EDB_COLUMN_TYPE_BINARY_DATA, 70000}});
  EXPECT_FALSE(huge_fixed.Parse({0x01, 0x7f, 0x05, 0x00, 0}));

  // With a template: the own columns start at 256 and are not more than the
  // template's.
  const std::vector<ColumnSpec> template_columns = {{1, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, 4},
                                                    {256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}};
  Table derived({{256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}}, 0x14, 4096, template_columns);
  auto record = derived.Parse({0x01, 0x7f, 0x09, 0x00, 7, 0, 0, 0, 0});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->values.size(), 3u);
  EXPECT_EQ(Bytes(*record, 0), "07000000");
  Table not_256({{257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}}, 0x14, 4096, template_columns);
  EXPECT_FALSE(not_256.Parse({0x01, 0x7f, 0x09, 0x00, 7, 0, 0, 0, 0}));
  Table too_many({{256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}, {257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA},
                  {258, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}},
                 0x14, 4096, template_columns);
  EXPECT_FALSE(too_many.Parse({0x01, 0x7f, 0x09, 0x00, 7, 0, 0, 0, 0}));
}

TEST(RecordParse, text_values_by_code_page) {
  // 128: code page 1252; 129: 1200; 130: 949 (a double-byte page iconv
  // knows); 131: a code page nobody knows.
  Table table({{128, EDB_COLUMN_TYPE_TEXT, 0, 0},
               {129, EDB_COLUMN_TYPE_TEXT, 0, 1200},
               {130, EDB_COLUMN_TYPE_TEXT, 0, 949},
               {131, EDB_COLUMN_TYPE_TEXT, 0, 54321}});
  std::vector<uint8_t> bytes = {0x00, 0x83, 0x04, 0x00, 0x03, 0x00, 0x0a, 0x00, 0x0c, 0x00, 0x0e, 0x00};
  const std::vector<uint8_t> texts = {
      'e', 0xe9, 0x00,                      // "eé" and a stored terminating zero
      'h', 0, 'i', 0, '!', 0, 'A',          // UTF-16 "hi!" and a byte cut mid-character
      0xb0, 0xa1,                           // one Hangul syllable in code page 949
      'x', 'y'};
  bytes.insert(bytes.end(), texts.begin(), texts.end());
  auto record = table.Parse(bytes);
  ASSERT_TRUE(record);  // no code page fails the whole record
  auto text_of = [&](int index) -> std::optional<std::u16string> {
    size_t units = 0;
    if (edb_record_get_value_utf16_string_size(&*record, index, &units, nullptr) != 1) return std::nullopt;
    std::u16string text(units, u'\0');
    if (edb_record_get_value_utf16_string(&*record, index, text.data(), units, nullptr) != 1) return std::nullopt;
    text.resize(units - 1);
    return text;
  };
  EXPECT_EQ(text_of(0), std::u16string(u"e\u00e9"));
  EXPECT_EQ(text_of(1), std::u16string(u"hi!"));
  EXPECT_EQ(text_of(2), std::u16string(u"\uac00"));
  EXPECT_EQ(text_of(3), std::nullopt);  // only this value fails
}

TEST(RecordParse, column_filter_keeps_positions_of_unlisted_columns) {
  Table table({{1, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, 4},
               {128, EDB_COLUMN_TYPE_BINARY_DATA},
               {129, EDB_COLUMN_TYPE_BINARY_DATA},
               {256, EDB_COLUMN_TYPE_LARGE_BINARY_DATA},
               {257, EDB_COLUMN_TYPE_LARGE_BINARY_DATA}});
  std::vector<uint8_t> bytes = {0x01, 0x81, 0x09, 0x00, 5, 0, 0, 0, 0x00, 0x02, 0x00, 0x05, 0x00,
                                0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0x00, 0x01, 0x04, 0x00, 0xc0, 0xc1};
  edb::RecordColumnFilter filter;
  filter.maximum_values = 2;
  filter.is_wanted = [](int index) { return index == 2; };
  auto record = table.Parse(bytes, filter);
  ASSERT_TRUE(record);
  EXPECT_EQ(AllBytes(*record), (V{"-", "-", "a2a3a4"}));
  auto whole = table.Parse(bytes);
  ASSERT_TRUE(whole);
  EXPECT_EQ(AllBytes(*whole), (V{"05000000", "a0a1", "a2a3a4", "c0c1", "-"}));
}
