// Compressed values through the record getters, and how edb-dump shows long,
// multi and compressed values: a long text like a short text, a multi value
// as "[v1,v2,...]".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testdata.h"
#include "ese_lv_fixture.h"
#include "tests/edbwriter/edb_writer.h"
#include "ese/edb_value_text_internal.h"
#include "platform/base/codepage.h"
#include "tests/tools/edb-dump/value_render.h"

namespace w = tw_edbw;
using ese_lv_test::OpenDatabase;
using ese_lv_test::RecordHolder;

namespace {

std::u16string RecordText(edb_record_t* record, int index, int* result) {
  size_t units = 0;
  *result = edb_record_get_value_utf16_string_size(record, index, &units, nullptr);
  if (*result != 1) return {};
  std::u16string text(units, u'?');
  *result = edb_record_get_value_utf16_string(record, index, text.data(), units, nullptr);
  text.resize(units ? units - 1 : 0);
  return text;
}

std::string Render(edb_record_t* record, int index, uint32_t type) {
  std::string text;
  const edb_dump::RenderResult result = edb_dump::RenderValue(record, index, type, &text);
  if (result == edb_dump::RenderResult::kNoValue) return "<none>";
  return text;
}

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

}  // namespace

TEST(CompressedValueTest, record_getters_decompress_text_and_binary) {
  const auto path = tw_test::ScratchDir() / "compressed.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong},
                                {256, "Unicode", w::kLongText, 1200},
                                {257, "Seven", w::kLongText, 1252},
                                {258, "Odd", w::kLongText, 1252},
                                {259, "Blob", w::kLongBinary},
                                {260, "SevenUnicode", w::kLongText, 1200}});
  const std::u16string unicode = u"Grüße aus Köln – " + std::u16string(200, u'x');
  const std::string blob = Repeat("binary\x01\x02", 500);
  t.AddRow({{1, w::I32(1)},
            {"Unicode", w::Utf16(unicode).Lzxpress()},
            {"Seven", w::Ansi("Meeting at ten").SevenBit()},
            {"Odd", w::Ansi("abcdefg").SevenBit()},
            {"Blob", w::Bin(blob).Lzxpress()},
            {"SevenUnicode", w::Utf16(u"Plain ASCII subject").SevenBit()}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  int result = 0;
  EXPECT_EQ(RecordText(record.get(), 1, &result), unicode);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(RecordText(record.get(), 2, &result), u"Meeting at ten");
  EXPECT_EQ(RecordText(record.get(), 3, &result), u"abcdefg");  // no NUL from the padding
  EXPECT_EQ(RecordText(record.get(), 5, &result), u"Plain ASCII subject");
  EXPECT_EQ(result, 1);

  size_t size = 0;
  ASSERT_EQ(edb_record_get_value_binary_data_size(record.get(), 4, &size, nullptr), 1);
  EXPECT_EQ(size, blob.size());
  std::string bytes(size, '\0');
  ASSERT_EQ(edb_record_get_value_binary_data(record.get(), 4, reinterpret_cast<uint8_t*>(bytes.data()), size, nullptr), 1);
  EXPECT_EQ(bytes, blob);
}

// Compressed text of a single-byte code-page column is text in that code
// page: LZXPRESS output of even size is not UTF-16 there (it used to read
// back as CJK characters). Code page 1200 keeps the UTF-16 rule.
TEST(CompressedValueTest, compressed_text_of_a_single_byte_code_page_reads_in_that_code_page) {
  const auto path = tw_test::ScratchDir() / "compressed_codepages.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong},
                                {256, "Cp1252", w::kLongText, 1252},
                                {257, "Default", w::kLongText},  // no code page: the file's 1252
                                {258, "Cp1250", w::kLongText, 1250},
                                {259, "Latin1", w::kLongText, 28591},
                                {260, "Seven1252", w::kLongText, 1252},
                                {261, "Unicode", w::kLongText, 1200},
                                {262, "Multi1252", w::kLongText, 1252}});
  t.AddRow({{1, w::I32(1)},
            {"Cp1252", w::Ansi("Caf\xe9 \x80 abcdefgh!").Lzxpress()},
            {"Default", w::Ansi("abcdefgh").Lzxpress()},
            {"Cp1250", w::Ansi("\xb9\x9a").Lzxpress()},
            {"Latin1", w::Ansi("na\xefve").Lzxpress()},
            {"Seven1252", w::Ansi("seven bit text").SevenBit()},
            {"Unicode", w::Utf16(u"\u65e5\u672c text").Lzxpress()},
            {"Multi1252", w::Multi({w::Ansi("first item"), w::Ansi("second")}).Lzxpress()}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  const struct {
    int index;
    std::u16string text;
  } cases[] = {
      {1, u"Caf\u00e9 \u20ac abcdefgh!"},  // 16 bytes: even, yet one byte per character
      {2, u"abcdefgh"},
      {3, u"\u0105\u0161"},  // 1250's own letters, not 1252's
      {4, u"na\u00efve"},
      {5, u"seven bit text"},
      {6, u"\u65e5\u672c text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    int result = 0;
    EXPECT_EQ(RecordText(record.get(), c.index, &result), c.text);
    EXPECT_EQ(result, 1);
  }
  edb_multi_value_t* multi = nullptr;
  ASSERT_EQ(edb_record_get_multi_value(record.get(), 7, &multi, nullptr), 1);
  size_t units = 0;
  ASSERT_EQ(edb_multi_value_get_value_utf16_string_size(multi, 0, &units, nullptr), 1);
  std::u16string first(units, u'?');
  ASSERT_EQ(edb_multi_value_get_value_utf16_string(multi, 0, first.data(), units, nullptr), 1);
  first.resize(units - 1);
  EXPECT_EQ(first, u"first item");  // 10 bytes, compressed: still one byte per character
  edb_multi_value_free(&multi, nullptr);
}

TEST(EdbDumpRenderTest, long_multi_and_compressed_values_render_by_column_type) {
  const auto path = tw_test::ScratchDir() / "render.edb";
  w::Database db(w::Options::Page(4096));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong},
                                {256, "Subject", w::kLongText, 1200},
                                {257, "Body", w::kLongBinary},
                                {258, "To", w::kLongText, 1200},
                                {259, "Sizes", w::kLong},
                                {260, "Ids", w::kGuid},
                                {261, "Html", w::kLongText, 1252}});
  const std::string guid("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string html = Repeat("<p>line\tof text</p>\n", 700);
  t.AddRow({{1, w::I32(1)},
            {"Subject", w::Utf16(u"Short subject")},
            {"Body", w::Bin(std::string("\x00\x01\xfe", 3)).Long(2)},
            {"To", w::Multi({w::Utf16(u"Ann"), w::Utf16(u"Bob")})},
            {"Sizes", w::Multi({w::I32(-5), w::I32(70000)})},
            {"Ids", w::Multi({w::Guid(guid)})},
            {"Html", w::Ansi(html).Long(1000)}});
  t.AddRow({{1, w::I32(2)},
            {"Subject", w::Utf16(u"Short subject").Long()},
            {"To", w::Multi({w::Utf16(u"Ann, first"), w::Utf16(u"Cy")}).Lzxpress()},
            {"Html", w::Ansi("small").Lzxpress()}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder first, second;
  ASSERT_EQ(edb_table_get_record(table, 0, first.out(), nullptr), 1);
  ASSERT_EQ(edb_table_get_record(table, 1, second.out(), nullptr), 1);

  EXPECT_EQ(Render(first.get(), 1, EDB_COLUMN_TYPE_LARGE_TEXT), "Short subject");
  EXPECT_EQ(Render(second.get(), 1, EDB_COLUMN_TYPE_LARGE_TEXT), "Short subject");  // long, alike
  EXPECT_EQ(Render(first.get(), 2, EDB_COLUMN_TYPE_LARGE_BINARY_DATA), "0001fe");
  EXPECT_EQ(Render(first.get(), 3, EDB_COLUMN_TYPE_LARGE_TEXT), "[Ann,Bob]");
  EXPECT_EQ(Render(second.get(), 3, EDB_COLUMN_TYPE_LARGE_TEXT), "[Ann, first,Cy]");
  EXPECT_EQ(Render(first.get(), 4, EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED), "[-5,70000]");
  EXPECT_EQ(Render(first.get(), 5, EDB_COLUMN_TYPE_GUID), "[{00112233-4455-6677-8899-AABBCCDDEEFF}]");
  std::string escaped;
  for (char c : html) escaped += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(Render(first.get(), 6, EDB_COLUMN_TYPE_LARGE_TEXT), escaped);
  EXPECT_EQ(Render(second.get(), 6, EDB_COLUMN_TYPE_LARGE_TEXT), "small");
  EXPECT_EQ(Render(second.get(), 2, EDB_COLUMN_TYPE_LARGE_BINARY_DATA), "<none>");
}

// Text values of common code pages are converted without the code-page
// converter; the result must be the converter's, byte for byte.
TEST(ValueTextTest, fast_code_page_paths_match_the_converter) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  for (unsigned codepage : {1252u, 28591u, 20127u, 1250u, 932u, 65001u}) {
    for (const std::string& bytes : {std::string("Plain ASCII subject line"), all, std::string("caf\xe9 \x80 \x93q\x94")}) {
      std::u16string fast, converter;
      const bool fast_ok = edb::ValueBytesToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                  static_cast<int32_t>(codepage), &fast);
      const bool converter_ok = CodePageToUtf16(bytes, codepage, converter);
      EXPECT_EQ(fast_ok, converter_ok) << codepage;
      EXPECT_EQ(fast, converter) << codepage << " " << bytes.size();
    }
  }
}

// The one-copy form of the UTF-16 unit copy against the unit-by-unit one,
// appending to empty and non-empty texts, odd sizes included.
TEST(ValueTextTest, fast_utf16_copy_equals_the_plain_one) {
  std::string bytes;
  for (int i = 0; i < 301; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  for (size_t units : {size_t{0}, size_t{1}, size_t{7}, size_t{150}}) {
    for (const std::u16string& start : {std::u16string(), std::u16string(u"ab\u00e9")}) {
      std::u16string fast = start, plain = start;
      edb::AppendUtf16Le(reinterpret_cast<const uint8_t*>(bytes.data()), units, &fast);
      edb::AppendUtf16LePlain(reinterpret_cast<const uint8_t*>(bytes.data()), units, &plain);
      EXPECT_EQ(fast, plain) << units;
    }
  }
}

// Freed records are reused for the next ones read: a record read after one
// full of values shows none of them where it has none (and the other way).
TEST(CompressedValueTest, a_record_read_after_a_freed_one_keeps_nothing_of_it) {
  const auto path = tw_test::ScratchDir() / "reuse.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {128, "Name", w::kText, 1252}, {256, "Tags", w::kLongText, 1200}});
  t.AddRow({{1, w::I32(1)}, {128, w::Ansi("first")}, {256, w::Multi({w::Utf16(u"a"), w::Utf16(u"b")})}});
  t.AddRow({});
  t.AddRow({{256, w::Utf16(u"plain").Lzxpress()}});
  w::WriteDatabase(db, path.string());
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    for (int index : {0, 1, 2, 1}) {
      SCOPED_TRACE(index);
      edb_record_t* record = nullptr;
      ASSERT_EQ(edb_table_get_record(table, index, &record, nullptr), 1);
      for (int value = 0; value < 3; ++value) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint8_t flags = 0xff;
        ASSERT_EQ(edb_record_get_value(record, value, &data, &size, &flags, nullptr), 1);
        const bool expected = index == 0 || (index == 2 && value == 2);
        EXPECT_EQ(data != nullptr, expected) << value;
        if (index == 1) {
          EXPECT_EQ(flags, 0) << value;
        }
      }
      if (index == 2) {
        int result = 0;
        EXPECT_EQ(RecordText(record, 2, &result), u"plain");
      }
      edb_record_free(&record, nullptr);
    }
  }
}
