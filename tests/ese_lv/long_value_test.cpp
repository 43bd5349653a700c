// Long values: values stored in the long-value tree, read segment by
// segment, from files of every page size, and the damage that must fail a
// value instead of looping or allocating without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/testdata.h"
#include "ese/edb_long_value_internal.h"
#include "ese_lv_fixture.h"
#include "tests/edbwriter/edb_writer.h"

namespace w = tw_edbw;
using ese_lv_test::OpenDatabase;
using ese_lv_test::ReadLongValue;
using ese_lv_test::RecordHolder;
using ese_lv_test::Utf16Bytes;

namespace {

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::u16string LongText(size_t characters) {
  std::u16string text;
  for (size_t i = 0; i < characters; ++i) text.push_back(static_cast<char16_t>(u'A' + i % 26));
  return text;
}

}  // namespace

// Multi-segment long values in files of 4 to 32 KiB pages, with segments as
// large as a page holds and with small odd-sized segments.
TEST(LongValueTest, multi_segment_values_read_whole_in_every_page_size) {
  for (uint32_t page_size : {4096u, 8192u, 16384u, 32768u}) {
    for (uint32_t segment_size : {0u, 997u}) {
      SCOPED_TRACE("page " + std::to_string(page_size) + " segment " + std::to_string(segment_size));
      const auto path = tw_test::ScratchDir() / "lv.edb";
      w::Database db(w::Options::Page(page_size));
      auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Body", w::kLongBinary}, {257, "Text", w::kLongText, 1200}});
      const std::string body = Pattern(150000, page_size + segment_size);
      const std::u16string text = LongText(40000);
      t.AddRow({{1, w::I32(1)}, {"Body", w::Bin(body).Long(segment_size)}, {"Text", w::Utf16(text).Long(segment_size)}});
      t.AddRow({{1, w::I32(2)}, {"Body", w::Bin("short").Long(segment_size)}});
      w::WriteDatabase(db, path.string());

      OpenDatabase database(path);
      edb_table_t* table = database.Table("Msg");
      ASSERT_NE(table, nullptr);
      RecordHolder record;
      ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
      int result = 0;
      int segments = 0;
      EXPECT_EQ(ReadLongValue(record.get(), 1, &result, &segments), body);
      EXPECT_EQ(result, 1);
      EXPECT_GT(segments, 1);
      EXPECT_EQ(ReadLongValue(record.get(), 2, &result), Utf16Bytes(text));
      EXPECT_EQ(result, 1);

      RecordHolder second;
      ASSERT_EQ(edb_table_get_record(table, 1, second.out(), nullptr), 1);
      EXPECT_EQ(ReadLongValue(second.get(), 1, &result), "short");
      EXPECT_EQ(result, 1);
      // No value at all: not a long value.
      ReadLongValue(second.get(), 2, &result);
      EXPECT_EQ(result, -1);
    }
  }
}

TEST(LongValueTest, only_long_values_are_opened_as_long_values) {
  const auto path = tw_test::ScratchDir() / "kinds.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("T", {{1, "Id", w::kLong}, {256, "Plain", w::kLongBinary}, {257, "Multi", w::kLongBinary},
                              {258, "Empty", w::kLongBinary}});
  t.AddRow({{1, w::I32(1)},
            {"Plain", w::Bin("inline bytes")},
            {"Multi", w::Multi({w::Bin("a"), w::Bin("b")})},
            {"Empty", w::Bin("").WithFlags(0x04)}});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("T");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  int result = 0;
  ReadLongValue(record.get(), 0, &result);  // a fixed column
  EXPECT_EQ(result, -1);
  ReadLongValue(record.get(), 1, &result);  // inline
  EXPECT_EQ(result, -1);
  ReadLongValue(record.get(), 2, &result);  // multi value
  EXPECT_EQ(result, -1);
  edb_long_value_t* long_value = nullptr;
  EXPECT_EQ(edb_record_get_long_value(record.get(), 3, &long_value, nullptr), 0);  // flagged, no data
  EXPECT_EQ(long_value, nullptr);
  EXPECT_EQ(edb_record_get_long_value(record.get(), 99, &long_value, nullptr), -1);
}

// A segment of 0 bytes would leave the next segment's offset unchanged and
// find itself forever: the value fails, at once.
TEST(LongValueTest, zero_size_segment_fails_the_value) {
  const auto path = tw_test::ScratchDir() / "zero.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Body", w::kLongBinary}});
  t.AddRow({{1, w::I32(1)}, {"Body", w::Bin(Pattern(20000, 3)).Long(4000)}});
  t.AddRow({{1, w::I32(2)}, {"Body", w::Bin(Pattern(9000, 4)).Long(4000)}});
  db.damages.push_back({w::DamageKind::kZeroSizeLongValueSegment, "Msg"});
  w::WriteDatabase(db, path.string());

  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder first;
  ASSERT_EQ(edb_table_get_record(table, 0, first.out(), nullptr), 1);
  int result = 0;
  ReadLongValue(first.get(), 1, &result);
  EXPECT_EQ(result, -1);
  // The damage stays with its value.
  RecordHolder second;
  ASSERT_EQ(edb_table_get_record(table, 1, second.out(), nullptr), 1);
  EXPECT_EQ(ReadLongValue(second.get(), 1, &result), Pattern(9000, 4));
  EXPECT_EQ(result, 1);
}

// A segment missing from the middle of a value (its page's nodes are gone)
// fails the value instead of handing out the part before the gap.
TEST(LongValueTest, missing_middle_segment_fails_the_value) {
  const auto path = tw_test::ScratchDir() / "gap.edb";
  const uint32_t page_size = 8192;
  w::Database db(w::Options::Page(page_size));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Body", w::kLongBinary}});
  t.AddRow({{1, w::I32(1)}, {"Body", w::Bin(Pattern(6 * 8000, 5)).Long()}});
  const w::Layout layout = w::WriteDatabase(db, path.string());
  const w::TableLayout* msg = layout.Find("Msg");
  ASSERT_NE(msg, nullptr);
  ASSERT_TRUE(msg->long_values.has_value());
  const auto& leaves = msg->long_values->leaf_pages;
  ASSERT_GE(leaves.size(), 5u);
  {
    // Mark every node of a middle leaf page defunct (small pages: the tag's
    // offset word carries the value flags in its top 3 bits).
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t page_offset = (static_cast<uint64_t>(leaves[leaves.size() / 2]) + 1) * page_size;
    uint8_t header[40];
    file.seekg(static_cast<std::streamoff>(page_offset));
    file.read(reinterpret_cast<char*>(header), sizeof(header));
    const int tags = header[34] | (header[35] << 8);
    for (int tag = 1; tag < tags; ++tag) {
      const uint64_t word_at = page_offset + page_size - 4 * tag - 2;
      uint8_t word[2];
      file.seekg(static_cast<std::streamoff>(word_at));
      file.read(reinterpret_cast<char*>(word), 2);
      word[1] |= 0x40;
      file.seekp(static_cast<std::streamoff>(word_at));
      file.write(reinterpret_cast<const char*>(word), 2);
    }
    ASSERT_TRUE(file.good());
  }
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  RecordHolder record;
  ASSERT_EQ(edb_table_get_record(table, 0, record.out(), nullptr), 1);
  int result = 0;
  ReadLongValue(record.get(), 1, &result);
  EXPECT_EQ(result, -1);
}

// A long value keeps what it reads from alive: it may outlive its record,
// its table and the file object.
TEST(LongValueTest, long_value_outlives_record_table_and_file) {
  const auto path = tw_test::ScratchDir() / "life.edb";
  w::Database db(w::Options::Page(4096));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Body", w::kLongBinary}});
  const std::string body = Pattern(30000, 9);
  t.AddRow({{1, w::I32(1)}, {"Body", w::Bin(body).Long()}});
  w::WriteDatabase(db, path.string());

  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  ASSERT_EQ(edb_file_open(file, path.string().c_str(), EDB_OPEN_READ, nullptr), 1);
  int tables = 0;
  ASSERT_EQ(edb_file_get_number_of_tables(file, &tables, nullptr), 1);
  edb_long_value_t* long_value = nullptr;
  for (int i = 0; i < tables && long_value == nullptr; ++i) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, i, &table, nullptr) != 1) continue;
    if (OpenDatabase::TableName(table) == "Msg") {
      edb_record_t* record = nullptr;
      ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
      EXPECT_EQ(edb_record_get_long_value(record, 1, &long_value, nullptr), 1);
      edb_record_free(&record, nullptr);
    }
    edb_table_free(&table, nullptr);
  }
  edb_file_free(&file, nullptr);
  ASSERT_NE(long_value, nullptr);
  int count = 0;
  ASSERT_EQ(edb_long_value_get_number_of_segments(long_value, &count, nullptr), 1);
  std::string bytes;
  // Read backwards too: every segment is found again whatever the cache holds.
  for (int i = count - 1; i >= 0; --i) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(edb_long_value_get_segment_data(long_value, i, &data, &size, nullptr), 1);
    bytes.insert(0, reinterpret_cast<const char*>(data), size);
  }
  EXPECT_EQ(bytes, body);
  uint64_t total = 0;
  EXPECT_EQ(edb_long_value_get_size(long_value, &total, nullptr), 1);
  EXPECT_EQ(total, body.size());
  const uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(edb_long_value_get_segment_data(long_value, count, &data, &size, nullptr), -1);
  EXPECT_EQ(edb_long_value_get_segment_data(long_value, -1, &data, &size, nullptr), -1);
  EXPECT_EQ(edb_long_value_free(&long_value, nullptr), 1);
  EXPECT_EQ(long_value, nullptr);
}

// Segments are read on from the previous one (and the next value from the
// last one read); the plain walk searches the tree for every segment. Both
// must give the same bytes for values across many pages and tree levels,
// in order, backwards and skipping about.
TEST(LongValueTest, sequential_walk_matches_the_plain_search) {
  const auto path = tw_test::ScratchDir() / "walk.edb";
  w::Database db(w::Options::Page(4096));
  auto& t = db.AddTable("Msg", {{1, "Id", w::kLong}, {256, "Body", w::kLongBinary}, {257, "Other", w::kLongBinary}});
  for (int i = 0; i < 300; ++i) {
    w::Row row = {{1, w::I32(i)}, {"Body", w::Bin(Pattern(100 + (i * 977) % 9000, i)).Long(i % 3 == 0 ? 0 : 700)}};
    if (i % 7 == 0) row.push_back({"Other", w::Bin(Pattern(5000, i + 1000)).Long()});
    t.AddRow(row);
  }
  w::WriteDatabase(db, path.string());
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Msg");
  ASSERT_NE(table, nullptr);
  auto read_all = [&](const std::vector<int>& order) {
    std::vector<std::string> values;
    for (int i : order) {
      RecordHolder record;
      EXPECT_EQ(edb_table_get_record(table, i, record.out(), nullptr), 1);
      for (int column : {1, 2}) {
        int result = 0;
        std::string bytes = ReadLongValue(record.get(), column, &result);
        values.push_back(std::to_string(result) + ":" + bytes);
      }
    }
    return values;
  };
  std::vector<int> forward, backward, skipping;
  for (int i = 0; i < 300; ++i) forward.push_back(i);
  for (int i = 299; i >= 0; --i) backward.push_back(i);
  for (int i = 0; i < 300; ++i) skipping.push_back((i * 37) % 300);
  g_edb_long_value_plain_walk = true;
  const std::vector<std::string> plain = read_all(forward);
  g_edb_long_value_plain_walk = false;
  EXPECT_EQ(read_all(forward), plain);
  std::vector<std::string> reversed = read_all(backward);
  std::reverse(reversed.begin(), reversed.end());
  // Reversed record order reverses the pairs of columns too; compare per record.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(reversed[2 * i + 1], plain[2 * i]) << i;
    EXPECT_EQ(reversed[2 * i], plain[2 * i + 1]) << i;
  }
  const std::vector<std::string> skipped = read_all(skipping);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(skipped[2 * i], plain[2 * skipping[i]]) << i;
    EXPECT_EQ(skipped[2 * i + 1], plain[2 * skipping[i] + 1]) << i;
  }
  EXPECT_EQ(plain[0].substr(0, 2), "1:");
  EXPECT_EQ(plain[1].substr(0, 2), "1:");  // record 0 has "Other"
  EXPECT_EQ(plain[3], "-1:");              // record 1 has none
}
