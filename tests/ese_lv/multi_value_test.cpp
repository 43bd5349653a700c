// Multi values: every element of multi-valued columns of several types, the
// offset array's rules, and compressed first elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testdata.h"
#include "ese_lv_fixture.h"
#include "tests/edbwriter/edb_writer.h"

namespace w = tw_edbw;
using ese_lv_test::OpenDatabase;
using ese_lv_test::RecordHolder;
using ese_lv_test::Utf16Bytes;

namespace {

struct MultiRead {
  int result = 0;
  uint32_t column_type = 0;
  std::vector<std::string> items;
};

MultiRead ReadMulti(edb_record_t* record, int value_index) {
  MultiRead read;
  edb_multi_value_t* multi_value = nullptr;
  read.result = edb_record_get_multi_value(record, value_index, &multi_value, nullptr);
  if (read.result != 1) return read;
  int count = 0;
  EXPECT_EQ(edb_multi_value_get_number_of_values(multi_value, &count, nullptr), 1);
  for (int i = 0; i < count; ++i) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (edb_multi_value_get_value(multi_value, i, &read.column_type, &data, &size, nullptr) != 1) {
      read.result = -1;
      break;
    }
    read.items.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  edb_multi_value_free(&multi_value, nullptr);
  return read;
}

std::u16string MultiText(edb_record_t* record, int value_index, int item, int* result) {
  edb_multi_value_t* multi_value = nullptr;
  *result = edb_record_get_multi_value(record, value_index, &multi_value, nullptr);
  if (*result != 1) return {};
  size_t size = 0;
  std::u16string text;
  *result = edb_multi_value_get_value_utf16_string_size(multi_value, item, &size, nullptr);
  if (*result == 1) {
    text.assign(size, u'?');
    *result = edb_multi_value_get_value_utf16_string(multi_value, item, text.data(), size, nullptr);
    text.resize(size ? size - 1 : 0);
  }
  edb_multi_value_free(&multi_value, nullptr);
  return text;
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return s;
}

}  // namespace

TEST(MultiValueTest, every_element_of_several_column_types_reads) {
  const auto path = tw_test::ScratchDir() / "multi.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong},
                                {256, "Longs", w::kLong},
                                {257, "Texts", w::kLongText, 1200},
                                {258, "Blobs", w::kBinary},
                                {259, "Guids", w::kGuid},
                                {260, "Ansi", w::kText, 1252}});
  const std::string guid_a(16, '\x11'), guid_b = "0123456789abcdef";
  t.AddRow({{1, w::I32(1)},
            {"Longs", w::Multi({w::I32(7), w::I32(-1), w::I32(65536)})},
            {"Texts", w::Multi({w::Utf16(u"alice@example.com"), w::Utf16(u"B\u00f6b"), w::Utf16(u"")})},
            {"Blobs", w::Multi({w::Bin("\x01\x02"), w::Bin(std::string(300, 'z'))})},
            {"Guids", w::Multi({w::Guid(guid_a), w::Guid(guid_b)})},
            {"Ansi", w::Multi({w::Ansi("caf\xe9"), w::Ansi("x")})}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);

  MultiRead longs = ReadMulti(record.get(), 1);
  EXPECT_EQ(longs.result, 1);
  EXPECT_EQ(longs.column_type, static_cast<uint32_t>(EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED));
  EXPECT_EQ(longs.items, (std::vector<std::string>{Le32(7), Le32(-1), Le32(65536)}));

  MultiRead texts = ReadMulti(record.get(), 2);
  EXPECT_EQ(texts.result, 1);
  EXPECT_EQ(texts.items, (std::vector<std::string>{Utf16Bytes(u"alice@example.com"), Utf16Bytes(u"B\u00f6b"), ""}));
  int result = 0;
  EXPECT_EQ(MultiText(record.get(), 2, 1, &result), u"B\u00f6b");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MultiText(record.get(), 2, 2, &result), u"");
  EXPECT_EQ(result, 1);
  MultiText(record.get(), 2, 3, &result);
  EXPECT_EQ(result, -1);

  MultiRead blobs = ReadMulti(record.get(), 3);
  EXPECT_EQ(blobs.items, (std::vector<std::string>{"\x01\x02", std::string(300, 'z')}));
  MultiText(record.get(), 3, 0, &result);  // not a text column
  EXPECT_EQ(result, -1);

  MultiRead guids = ReadMulti(record.get(), 4);
  EXPECT_EQ(guids.items, (std::vector<std::string>{guid_a, guid_b}));

  EXPECT_EQ(MultiText(record.get(), 5, 0, &result), u"caf\u00e9");
  EXPECT_EQ(result, 1);

  // A plain value is not a multi value.
  edb_multi_value_t* multi_value = nullptr;
  EXPECT_EQ(edb_record_get_multi_value(record.get(), 0, &multi_value, nullptr), -1);
}

// Raw multi-value data, stored with the multi-value flag as given.
TEST(MultiValueTest, offset_array_rules) {
  struct Case {
    const char* name;
    std::string data;
    uint8_t flags;
    int result;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"three_values_last_empty", std::string("\x06\x00\x08\x00\x0b\x00" "abcde", 11), 0x08, 1, {"ab", "cde", ""}},
      {"bit_15_is_not_offset", std::string("\x06\x80\x08\x00\x0b\x00" "abcde", 11), 0x08, 1, {"ab", "cde", ""}},
      {"falling_offsets", std::string("\x04\x00\x02\x00xy", 6), 0x08, -1, {}},
      {"no_offsets", std::string("\x01\x00xyz", 5), 0x08, -1, {}},
      {"offset_past_data", std::string("\x04\x00\x40\x00xy", 6), 0x08, -1, {}},
      {"flag_0x10_refused", std::string("\x04\x00\x05\x00xy", 6), 0x18, -1, {}},
      {"long_value_flag_refused", std::string("\x04\x00\x05\x00xy", 6), 0x0c, -1, {}},
  };
  const auto path = tw_test::ScratchDir() / "raw.edb";
  w::Database db(w::Options::Page(8192));
  std::vector<w::Column> columns = {{1, "Id", w::kLong}};
  for (size_t i = 0; i < cases.size(); ++i)
    columns.push_back({static_cast<uint32_t>(256 + i), cases[i].name, w::kLongBinary});
  auto& t = db.AddTable("Raw", columns);
  w::Row row = {{1, w::I32(1)}};
  for (const Case& c : cases) row.push_back({c.name, w::Bin(c.data).WithFlags(c.flags)});
  t.AddRow(row);
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Raw");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    MultiRead read = ReadMulti(record.get(), static_cast<int>(i + 1));
    EXPECT_EQ(read.result, cases[i].result) << cases[i].name;
    EXPECT_EQ(read.items, cases[i].items) << cases[i].name;
  }
}

// Only the first element of a multi value may be compressed.
TEST(MultiValueTest, compressed_first_element_reads_as_text) {
  const auto path = tw_test::ScratchDir() / "compressed.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Texts", w::kLongText, 1200}, {257, "Ascii", w::kLongText, 1252}});
  std::u16string first;
  for (int i = 0; i < 40; ++i) first += u"to whom it may concern; ";
  t.AddRow({{1, w::I32(1)},
            {"Texts", w::Multi({w::Utf16(first), w::Utf16(u"second")}).Lzxpress()},
            {"Ascii", w::Multi({w::Ansi("seven bit text"), w::Ansi("plain")}).SevenBit()}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  int result = 0;
  EXPECT_EQ(MultiText(record.get(), 1, 0, &result), first);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MultiText(record.get(), 1, 1, &result), u"second");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MultiText(record.get(), 2, 0, &result), u"seven bit text");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MultiText(record.get(), 2, 1, &result), u"plain");
  EXPECT_EQ(result, 1);
}
