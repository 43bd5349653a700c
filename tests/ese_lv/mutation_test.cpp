// Damaged copies of a database full of long, multi and compressed values:
// every value is read (as edb-dump does) and every record through the
// wanted-column readers, with no crash, hang or out-of-bounds access.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "edbwriter/edb_samples.h"
#include "ese/edb_wanted_columns.h"
#include "ese_lv_fixture.h"
#include "tests/tools/edb-dump/value_render.h"

namespace {

void ReadEverything(const std::filesystem::path& path) {
  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  if (edb_file_open(file, path.string().c_str(), EDB_OPEN_READ, nullptr) == 1) {
    int tables = 0;
    edb_file_get_number_of_tables(file, &tables, nullptr);
    for (int t = 0; t < tables; ++t) {
      edb_table_t* table = nullptr;
      if (edb_file_get_table(file, t, &table, nullptr) != 1) continue;
      int records = 0;
      if (edb_table_get_number_of_records(table, &records, nullptr) != 1) records = 0;
      for (int r = 0; r < records; ++r) {
        edb_record_t* record = nullptr;
        if (edb_table_get_record(table, r, &record, nullptr) == 1) {
          int values = 0;
          edb_record_get_number_of_values(record, &values, nullptr);
          for (int v = 0; v < values; ++v) {
            uint32_t type = 0;
            edb_record_get_column_type(record, v, &type, nullptr);
            std::string text;
            edb_dump::RenderValue(record, v, type, &text);
          }
          edb_record_free(&record, nullptr);
        }
        edb_record_t* scanned = nullptr;
        edb_table_get_record_scan_columns(table, r, &scanned, nullptr);
        edb_record_free(&scanned, nullptr);
      }
      edb_table_free(&table, nullptr);
    }
  }
  edb_file_free(&file, nullptr);
}

}  // namespace

TEST(LongValueMutationTest, damaged_copies_read_without_crash_or_hang) {
  const auto dir = tw_test::ScratchDir();
  const auto good = dir / "good.edb";
  const tw_edbw::Layout layout = tw_edbw::WriteSample("all-types-4k", good.string());
  std::ifstream in(good, std::ios::binary);
  const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(original.size(), 8192u);

  g_ScanColumns.RemoveAll();
  for (int c = 0; c < 64; c += 3) g_ScanColumns.AddTail(c);
  g_ScanColumnsMax = 63;
  ReadEverything(good);

  // Damage the pages of the trees (page 5 on), where records and long
  // values live, more than the headers and catalog the core's tests cover.
  std::mt19937 rng(1105);
  const auto damaged = dir / "damaged.edb";
  const size_t first_byte = std::min<size_t>(original.size() - 1, 6 * static_cast<size_t>(layout.page_size));
  for (int round = 0; round < 60; ++round) {
    std::vector<char> bytes = original;
    const int flips = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < flips; ++i) {
      const size_t at = first_byte + rng() % (bytes.size() - first_byte);
      bytes[at] = static_cast<char>(rng());
    }
    std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ReadEverything(damaged);
  }
}
