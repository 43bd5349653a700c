// Wanted-column record reading: only listed columns carry data, columns past
// the maximum are absent, the reading positions stay right across unlisted
// columns, failures give an empty record, and each thread reads with its own
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/testdata.h"
#include "ese/edb_wanted_columns.h"
#include "ese_lv_fixture.h"
#include "tests/edbwriter/edb_writer.h"

namespace w = tw_edbw;
using ese_lv_test::OpenDatabase;
using ese_lv_test::RecordHolder;

namespace {

#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's insert for "literal" + string&&; it places
// some of them at the closing brace, so the block covers both functions.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// 20 columns: fixed 1-5, variable 128-134, tagged 256-263. Column index i
// holds a value that names its column and row.
std::filesystem::path TwentyColumnDatabase(int rows) {
  const auto path = tw_test::ScratchDir() / "twenty.edb";
  w::Database db(w::Options::Page(8192));
  std::vector<w::Column> columns;
  for (uint32_t id = 1; id <= 5; ++id) columns.push_back({id, "F" + std::to_string(id), w::kLong});
  for (uint32_t id = 128; id <= 134; ++id) columns.push_back({id, "V" + std::to_string(id), w::kBinary});
  for (uint32_t id = 256; id <= 263; ++id) columns.push_back({id, "T" + std::to_string(id), w::kLongBinary});
  auto& t = db.AddTable("Twenty", columns);
  for (int r = 0; r < rows; ++r) {
    w::Row row;
    for (uint32_t id = 1; id <= 5; ++id) row.push_back({id, w::I32(static_cast<int32_t>(r * 100 + id))});
    for (uint32_t id = 128; id <= 134; ++id)
      row.push_back({id, w::Bin("v" + std::to_string(id) + "/" + std::to_string(r) + std::string(id % 3, '.'))});
    for (uint32_t id = 256; id <= 263; ++id) row.push_back({id, w::Bin("t" + std::to_string(id) + "/" + std::to_string(r))});
    t.AddRow(row);
  }
  w::WriteDatabase(db, path.string());
  return path;
}

std::string Expected(int column_index, int row) {
  if (column_index < 5) {
    const int32_t v = row * 100 + column_index + 1;
    return std::string(reinterpret_cast<const char*>(&v), 4);
  }
  if (column_index < 12) {
    const int id = 128 + column_index - 5;
    return "v" + std::to_string(id) + "/" + std::to_string(row) + std::string(id % 3, '.');
  }
  return "t" + std::to_string(256 + column_index - 12) + "/" + std::to_string(row);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string ValueBytes(edb_record_t* record, int index, int* result, uint8_t* flags = nullptr) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t value_flags = 0xff;
  *result = edb_record_get_value(record, index, &data, &size, &value_flags, nullptr);
  if (flags) *flags = value_flags;
  return *result == 1 && data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

void SetScan(std::vector<int> columns, int maximum) {
  g_ScanColumns.RemoveAll();
  for (int c : columns) g_ScanColumns.AddTail(c);
  g_ScanColumnsMax = maximum;
}

}  // namespace

TEST(WantedColumnsTest, maximum_bounds_the_number_of_values) {
  const auto path = TwentyColumnDatabase(1);
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Twenty");
  ASSERT_NE(table, nullptr);
  struct Case {
    int maximum;
    int values;
  };
  for (const Case c : {Case{5, 6}, Case{30, 20}, Case{0, 1}, Case{19, 20}, Case{-1, 0}}) {
    SetScan({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, c.maximum);
    RecordHolder record;
    ASSERT_EQ(edb_table_get_record_scan_columns(table, 0, record.out(), nullptr), 1);
    ASSERT_NE(record.get(), nullptr) << c.maximum;
    int count = 0;
    EXPECT_EQ(edb_record_get_number_of_values(record.get(), &count, nullptr), 1);
    EXPECT_EQ(count, c.values) << c.maximum;
    int result = 0;
    for (int i = 0; i < c.values; ++i) EXPECT_EQ(ValueBytes(record.get(), i, &result), Expected(i, 0)) << i;
    ValueBytes(record.get(), c.values, &result);
    EXPECT_EQ(result, -1) << c.maximum;
    // Column identifiers answer for every column, also past the values.
    uint32_t identifier = 0;
    EXPECT_EQ(edb_record_get_column_identifier(record.get(), 19, &identifier, nullptr), 1);
    EXPECT_EQ(identifier, 263u);
  }
}

// Listed columns get their bytes; unlisted ones exist without data, and the
// positions move on past them in all three column kinds.
TEST(WantedColumnsTest, unlisted_columns_have_no_data_and_do_not_shift_listed_ones) {
  const auto path = TwentyColumnDatabase(3);
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Twenty");
  ASSERT_NE(table, nullptr);
  const std::vector<int> listed = {3, 5, 8, 11, 13, 19, 3};
  SetScan(listed, 19);
  for (int row = 0; row < 3; ++row) {
    RecordHolder record;
    ASSERT_EQ(edb_table_get_record_scan_columns(table, row, record.out(), nullptr), 1);
    ASSERT_NE(record.get(), nullptr);
    for (int i = 0; i < 20; ++i) {
      const bool wanted = std::find(listed.begin(), listed.end(), i) != listed.end();
      int result = 0;
      uint8_t flags = 0xff;
      const std::string bytes = ValueBytes(record.get(), i, &result, &flags);
      EXPECT_EQ(result, 1) << i;
      EXPECT_EQ(bytes, wanted ? Expected(i, row) : std::string()) << "row " << row << " column " << i;
      if (!wanted) {
        EXPECT_EQ(flags, 0) << i;
      }
    }
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(edb_record_get_value_32bit(record.get(), 4, &value, nullptr), 0);  // unlisted
    EXPECT_EQ(value, 0xdeadbeefu);
    EXPECT_EQ(edb_record_get_value_32bit(record.get(), 3, &value, nullptr), 1);
    EXPECT_EQ(value, static_cast<uint32_t>(row * 100 + 4));
  }
}

TEST(WantedColumnsTest, records_that_cannot_be_had_give_an_empty_record) {
  const auto path = TwentyColumnDatabase(2);
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Twenty");
  ASSERT_NE(table, nullptr);
  SetScan({0}, 0);
  RecordHolder past_end;
  EXPECT_EQ(edb_table_get_record_scan_columns(table, 2, past_end.out(), nullptr), 1);
  EXPECT_EQ(past_end.get(), nullptr);
  RecordHolder negative;
  EXPECT_EQ(edb_table_get_record_item_columns(table, -1, negative.out(), nullptr), 1);
  EXPECT_EQ(negative.get(), nullptr);
  RecordHolder record;
  EXPECT_EQ(edb_table_get_record_scan_columns(nullptr, 0, record.out(), nullptr), -1);
  EXPECT_EQ(edb_table_get_record_scan_columns(table, 0, nullptr, nullptr), -1);
  ASSERT_EQ(edb_table_get_record_scan_columns(table, 0, record.out(), nullptr), 1);
  ASSERT_NE(record.get(), nullptr);
  edb_record_t* kept = record.get();
  EXPECT_EQ(edb_table_get_record_scan_columns(table, 1, record.out(), nullptr), -1);  // not empty
  EXPECT_EQ(record.get(), kept);
}

// The wanted-column reader refuses exactly what the full reader refuses for
// the columns it handles, listed or not: a text column in code page 949
// makes the record fail for one reader if and only if it does for the other.
TEST(WantedColumnsTest, unlisted_columns_are_checked_like_listed_ones) {
  const auto path = tw_test::ScratchDir() / "cp949.edb";
  w::Database db(w::Options::Page(8192));
  auto& t = db.AddTable("T", {{1, "Id", w::kLong}, {256, "Korean", w::kText, 949}});
  t.AddRow({{1, w::I32(1)}});
  w::WriteDatabase(db, path.string());
  OpenDatabase database(path);
  edb_table_t* table = database.Table("T");
  ASSERT_NE(table, nullptr);
  RecordHolder full;
  const bool full_reads = edb_table_get_record(table, 0, full.out(), nullptr) == 1;
  g_ItemColumns.RemoveAll();
  g_ItemColumns.AddTail(0);
  g_ItemColumnsMax = 1;
  RecordHolder record;
  EXPECT_EQ(edb_table_get_record_item_columns(table, 0, record.out(), nullptr), 1);
  EXPECT_EQ(record.get() != nullptr, full_reads);
  // With the maximum below that column, it is never handled.
  g_ItemColumnsMax = 0;
  RecordHolder first_only;
  EXPECT_EQ(edb_table_get_record_item_columns(table, 0, first_only.out(), nullptr), 1);
  EXPECT_NE(first_only.get(), nullptr);
}

// The scan and item lists of one thread are independent, and each thread
// reads with the lists it filled itself.
TEST(WantedColumnsTest, each_thread_reads_with_its_own_lists) {
  const auto path = TwentyColumnDatabase(20);
  OpenDatabase database(path);
  edb_table_t* table = database.Table("Twenty");
  ASSERT_NE(table, nullptr);
  SetScan({1}, 19);
  g_ItemColumns.RemoveAll();
  g_ItemColumns.AddTail(2);
  g_ItemColumnsMax = 2;

  std::atomic<int> mismatches{0};
  auto worker = [&](int column) {
    edb_table_t* own = nullptr;
    int tables = 0;
    edb_file_get_number_of_tables(database.file(), &tables, nullptr);
    for (int i = 0; i < tables && own == nullptr; ++i) {
      if (edb_file_get_table(database.file(), i, &own, nullptr) != 1) continue;
      if (OpenDatabase::TableName(own) != "Twenty") edb_table_free(&own, nullptr);
    }
    if (own == nullptr) {
      ++mismatches;
      return;
    }
    for (int round = 0; round < 20; ++round) {
      g_ScanColumns.RemoveAll();
      g_ScanColumns.AddTail(column);
      g_ScanColumnsMax = column;
      for (int row = 0; row < 20; ++row) {
        edb_record_t* record = nullptr;
        edb_table_get_record_scan_columns(own, row, &record, nullptr);
        int count = 0, result = 0;
        if (record == nullptr || edb_record_get_number_of_values(record, &count, nullptr) != 1 ||
            count != column + 1 || ValueBytes(record, column, &result) != Expected(column, row) ||
            (column > 0 && !ValueBytes(record, 0, &result).empty()))
          ++mismatches;
        edb_record_free(&record, nullptr);
      }
    }
    edb_table_free(&own, nullptr);
  };
  std::vector<std::thread> threads;
  for (int column : {4, 9, 14, 19}) threads.emplace_back(worker, column);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);

  // This thread's lists are as it left them.
  ASSERT_EQ(g_ScanColumns.GetCount(), 1);
  EXPECT_EQ(g_ScanColumns.GetHead(), 1);
  EXPECT_EQ(g_ScanColumnsMax, 19);
  RecordHolder item;
  ASSERT_EQ(edb_table_get_record_item_columns(table, 5, item.out(), nullptr), 1);
  ASSERT_NE(item.get(), nullptr);
  int count = 0, result = 0;
  EXPECT_EQ(edb_record_get_number_of_values(item.get(), &count, nullptr), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ValueBytes(item.get(), 2, &result), Expected(2, 5));
  EXPECT_EQ(ValueBytes(item.get(), 1, &result), "");
}
