// Long values read whole (edb_long_value_read.h): the segments handed on
// in order and joined, the caller's size limit to the byte, a sink that
// stops the read, values that are no long value; and joined text decoded
// by its column's code page.
#include "ese/edb_long_value_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "ese_lv_fixture.h"
#include "tests/edbwriter/edb_writer.h"

namespace w = tw_edbw;
using ese_lv_test::OpenDatabase;
using ese_lv_test::ReadLongValue;
using ese_lv_test::RecordHolder;

namespace {

// The first record of table "T" in the database at `path`, kept open for
// the test.
class FirstRecordOfT {
 public:
  explicit FirstRecordOfT(const std::filesystem::path& path) : database_(path) {
    if (edb_table_t* table = database_.Table("T")) {
      EXPECT_EQ(edb_table_get_record(table, 0, record_.out(), nullptr), 1);
    }
  }
  edb_record_t* get() const { return record_.get(); }

 private:
  OpenDatabase database_;
  RecordHolder record_;
};

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// What the database below holds: a binary long value in segments of 3,000
// bytes; texts of three code pages in odd-sized segments, so that a
// UTF-16 character is cut at segment ends.
const std::string kBody = Bytes(10000);
std::u16string Repeated(const std::u16string& piece, int times) {
  std::u16string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}
std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::filesystem::path WriteValues() {
  const auto path = tw_test::ScratchDir() / "read_whole.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("T", {{1, "Id", w::kLong},
                              {256, "Body", w::kLongBinary},
                              {257, "Plain", w::kLongBinary},
                              {258, "Empty", w::kLongBinary},
                              {259, "Unicode", w::kLongText, 1200},
                              {260, "Western", w::kLongText, 1252},
                              {261, "Cyrillic", w::kLongText, 1251}});
  t.AddRow({{1, w::I32(1)},
            {"Body", w::Bin(kBody).Long(3000)},
            {"Plain", w::Bin("inline bytes")},
            {"Empty", w::Bin("").WithFlags(0x04)},
            {"Unicode", w::Utf16(Repeated(u"Gr\u00fc\u00dfe \u0416 ", 3000)).Long(2001)},
            {"Western", w::Ansi(Repeated("caf\xe9 \x80 ", 1500)).Long(1001)},  // e acute, euro sign
            {"Cyrillic", w::Ansi(Repeated("\xc6\xe0 ", 1500)).Long(1001)}});  // ZHE, a
  w::WriteDatabase(db, path.string());
  return path;
}

TEST(LongValueRead, segments_come_in_order_within_the_callers_limit) {
  const FirstRecordOfT record(WriteValues());
  ASSERT_NE(record.get(), nullptr);
  int segment_result = 0;
  int segment_count = 0;
  ASSERT_EQ(ReadLongValue(record.get(), 1, &segment_result, &segment_count), kBody);
  ASSERT_EQ(segment_count, 4);

  std::vector<size_t> sizes;
  std::string joined;
  const auto keep = [&](const uint8_t* data, size_t size) {
    sizes.push_back(size);
    joined.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  EXPECT_EQ(edb_record_read_long_value(record.get(), 1, EDB_LONG_VALUE_ANY_SIZE, keep, nullptr), 1);
  EXPECT_EQ(joined, kBody);
  EXPECT_EQ(sizes, (std::vector<size_t>{3000, 3000, 3000, 1000}));

  // The limit: the whole value fits exactly; one byte less fails it, and a
  // limit inside a segment stops before that segment is handed on.
  struct {
    uint64_t maximum_size;
    int result;
    size_t bytes_kept;
  } limits[] = {{10000, 1, 10000}, {9999, -1, 9000}, {4500, -1, 3000}, {0, -1, 0}};
  for (const auto& limit : limits) {
    std::string bytes;
    EXPECT_EQ(edb_record_get_long_value_data(record.get(), 1, limit.maximum_size, &bytes, nullptr), limit.result)
        << limit.maximum_size;
    EXPECT_EQ(bytes, kBody.substr(0, limit.bytes_kept)) << limit.maximum_size;
  }

  // A sink that refuses the second segment fails the read there.
  int calls = 0;
  EXPECT_EQ(edb_record_read_long_value(
                record.get(), 1, EDB_LONG_VALUE_ANY_SIZE, [&](const uint8_t*, size_t) { return ++calls < 2; },
                nullptr),
            -1);
  EXPECT_EQ(calls, 2);

  // No long value: inline bytes and a fixed column fail; a long value
  // without data is 0 and hands on nothing.
  std::string bytes;
  EXPECT_EQ(edb_record_get_long_value_data(record.get(), 2, EDB_LONG_VALUE_ANY_SIZE, &bytes, nullptr), -1);
  EXPECT_EQ(edb_record_get_long_value_data(record.get(), 0, EDB_LONG_VALUE_ANY_SIZE, &bytes, nullptr), -1);
  EXPECT_EQ(edb_record_get_long_value_data(record.get(), 3, EDB_LONG_VALUE_ANY_SIZE, &bytes, nullptr), 0);
  EXPECT_TRUE(bytes.empty());
}

TEST(LongValueRead, joined_text_decodes_by_its_columns_code_page) {
  const FirstRecordOfT record(WriteValues());
  ASSERT_NE(record.get(), nullptr);
  const std::pair<int, std::u16string> cases[] = {
      {4, Repeated(u"Gr\u00fc\u00dfe \u0416 ", 3000)},
      {5, Repeated(u"caf\u00e9 \u20ac ", 1500)},
      {6, Repeated(u"\u0416\u0430 ", 1500)},
  };
  for (const auto& [value_index, expected] : cases) {
    std::string bytes;
    ASSERT_EQ(edb_record_get_long_value_data(record.get(), value_index, EDB_LONG_VALUE_ANY_SIZE, &bytes, nullptr), 1);
    std::u16string decoded;
    EXPECT_EQ(edb_record_value_bytes_to_utf16(record.get(), value_index, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &decoded, nullptr),
              1);
    EXPECT_EQ(decoded, expected) << value_index;
  }
  std::u16string decoded;
  EXPECT_EQ(edb_record_value_bytes_to_utf16(record.get(), 99, nullptr, 0, &decoded, nullptr), -1);
}

}  // namespace
