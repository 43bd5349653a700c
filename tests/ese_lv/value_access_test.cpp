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
