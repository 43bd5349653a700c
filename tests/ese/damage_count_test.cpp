// The damage the reader counts per table: every sound file (the real
// databases and every sample the writer makes without damage) reads with
// none, every damaged sample and every kind of page damage is counted for
// the table it hits, and what is counted is read as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edbwriter/edb_samples.h"
#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"

namespace {

namespace fs = std::filesystem;
using ese_test::OpenFile;

// The damaged tables of an open file as they stand, as (entry, pages).
std::vector<std::pair<int, int>> DamagedTables(edb_file_t* file) {
  std::vector<std::pair<int, int>> damaged;
  edb_damaged_tables_t* snapshot = nullptr;
  EXPECT_EQ(edb_file_get_damaged_tables(file, &snapshot, nullptr), 1);
  int count = 0;
  EXPECT_EQ(edb_damaged_tables_get_number_of_tables(snapshot, &count, nullptr), 1);
  for (int index = 0; index < count; ++index) {
    int entry = 0, pages = 0;
    EXPECT_EQ(edb_damaged_tables_get_table(snapshot, index, &entry, &pages, nullptr), 1);
    damaged.emplace_back(entry, pages);
  }
  int entry = 0, pages = 0;
  EXPECT_EQ(edb_damaged_tables_get_table(snapshot, count, &entry, &pages, nullptr), -1);
  edb_damaged_tables_free(&snapshot, nullptr);
  EXPECT_EQ(snapshot, nullptr);
  return damaged;
}

// The damaged tables of a file, as (entry, pages), after reading all of it.
std::vector<std::pair<int, int>> DamageAfterReadingAll(const fs::path& path) {
  OpenFile file(path);
  std::vector<std::pair<int, int>> damaged;
  if (!file.ok()) return damaged;
  ese_test::DumpAll(file.get());
  return DamagedTables(file.get());
}

std::string Describe(const std::vector<std::pair<int, int>>& damaged) {
  std::string text;
  for (const auto& [entry, pages] : damaged) text += std::to_string(entry) + ":" + std::to_string(pages) + " ";
  return text;
}

// The catalog entry of the table named `name`, or -2.
int EntryOf(const fs::path& path, const std::string& name) {
  OpenFile file(path);
  int tables = 0;
  edb_file_get_number_of_tables(file.get(), &tables, nullptr);
  for (int entry = 0; entry < tables; ++entry) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file.get(), entry, &table, nullptr) != 1) continue;
    const bool found = ese_test::TableName(table) == name;
    edb_table_free(&table, nullptr);
    if (found) return entry;
  }
  return -2;
}

TEST(DamageCount, real_databases_read_with_no_damage) {
  TW_REQUIRE_TESTDATA("ese");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(tw_test::TestDataDir() / "ese")) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    EXPECT_EQ(Describe(DamageAfterReadingAll(entry.path())), "");
  }
  EXPECT_GT(files, 0);
}

// The writer's samples: the ones made with damage on purpose are counted,
// every other one (damaged headers included: no page is hit) reads whole.
TEST(DamageCount, writer_samples_are_counted_exactly_when_made_damaged) {
  const std::set<std::string> damaged_on_purpose = {
      "truncated", "tags-past-page-end", "tag-value-past-page-end", "child-points-to-ancestor",
      "zero-size-lv-segment", "damaged-catalog-entry", "damaged-catalog-column", "small-truncated",
      "small-tags-past-page-end", "small-tag-value-past-page-end", "small-child-points-to-ancestor",
      "small-zero-size-lv-segment", "small-damaged-catalog-entry", "small-damaged-catalog-column",
      "store-2010-damaged-catalog-entry"};
  std::vector<std::string> names;
  for (const auto& sample : tw_edbw::ListSamples())
    if (sample.name != "bench-large") names.push_back(sample.name);
  for (const auto& sample : tw_store_samples::StoreSampleList())
    if (sample.name.find("-large") == std::string::npos) names.push_back(sample.name);
  const fs::path scratch = tw_test::ScratchDir();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path path = scratch / (name + ".edb");
    if (tw_store_samples::IsStoreSample(name))
      tw_store_samples::WriteStoreSample(name, path.string());
    else
      tw_edbw::WriteSample(name, path.string());
    const std::string damage = Describe(DamageAfterReadingAll(path));
    if (damaged_on_purpose.count(name))
      EXPECT_NE(damage, "");
    else
      EXPECT_EQ(damage, "");
  }
}

// Each kind of page damage, made on a copy of a sample, is counted for the
// table it hits (the catalog as entry -1); what the table gives is what
// the reader gave before it counted.
TEST(DamageCount, each_kind_of_page_damage_is_counted_for_its_table) {
  struct Case {
    const char* what;
    const char* sample;
    const char* table;  // "" for the catalog
    // Changes the file's bytes, given the sample's layout.
    std::function<void(std::vector<uint8_t>&, const tw_edbw::Layout&)> damage;
    int records_left;  // -1: all of them (what is read is compared with the sound copy), -2: fewer
  };
  const auto page_at = [](const tw_edbw::Layout& layout, uint32_t page) {
    return static_cast<size_t>(page + 1) * layout.page_size;
  };
  const auto leaves = [](const tw_edbw::Layout& layout, const char* table) {
    return layout.Find(table)->records.leaf_pages;
  };
  const std::vector<Case> cases = {
      {"an all-zero leaf page", "large-table", "Large",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         const size_t at = page_at(layout, leaves(layout, "Large")[3]);
         std::memset(bytes.data() + at, 0, layout.page_size);
       },
       -2},
      {"one flipped byte in a leaf's values (its checksum disagrees)", "large-table", "Large",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         bytes[page_at(layout, leaves(layout, "Large")[3]) + layout.page_size / 2] ^= 0x01;
       },
       -2},
      {"one flipped byte in a leaf's stored checksum", "large-table", "Large",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         bytes[page_at(layout, leaves(layout, "Large")[3]) + 1] ^= 0x01;
       },
       -1},
      {"a leaf copied over its neighbour", "large-table", "Large",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         const std::vector<uint32_t> pages = leaves(layout, "Large");
         std::memcpy(bytes.data() + page_at(layout, pages[4]), bytes.data() + page_at(layout, pages[3]),
                     layout.page_size);
       },
       -2},
      {"a leaf copied over its neighbour on large pages (no key ranges there: its links tell)", "large-table-32k",
       "Large",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         const std::vector<uint32_t> pages = leaves(layout, "Large");
         ASSERT_GE(pages.size(), 3u);
         std::memcpy(bytes.data() + page_at(layout, pages[2]), bytes.data() + page_at(layout, pages[1]),
                     layout.page_size);
       },
       -2},
      {"the file cut inside the records (the catalog, written last, goes with it)", "large-table", "",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         bytes.resize(page_at(layout, leaves(layout, "Large")[10]) + 100);
       },
       -2},
      {"an all-zero catalog leaf", "all-types", "",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         const std::vector<uint32_t>& pages = layout.catalog.leaf_pages;
         std::memset(bytes.data() + page_at(layout, pages.back()), 0, layout.page_size);
       },
       -1},
      {"a long-value leaf copied over its neighbour", "all-types", "AllTypes",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         const std::vector<uint32_t>& pages = layout.Find("AllTypes")->long_values->leaf_pages;
         ASSERT_GE(pages.size(), 2u);
         std::memcpy(bytes.data() + page_at(layout, pages[1]), bytes.data() + page_at(layout, pages[0]),
                     layout.page_size);
       },
       -2},
  };
  const fs::path scratch = tw_test::ScratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sound = scratch / (std::string(c.sample) + ".edb");
    const tw_edbw::Layout layout =
        std::string(c.sample) == "large-table-32k"
            ? tw_edbw::WriteDatabase(tw_edbw::LargeTableSample(tw_edbw::Options::Page(32768).Format(0x620, 0x14), 600),
                                     sound.string())
            : tw_edbw::WriteSample(c.sample, sound.string());
    ASSERT_EQ(Describe(DamageAfterReadingAll(sound)), "");
    std::vector<uint8_t> bytes = ese_test::ReadAll(sound);
    c.damage(bytes, layout);
    const fs::path damaged = scratch / (std::string(c.sample) + "-damaged.edb");
    ese_test::WriteAll(damaged, bytes);
    const std::vector<std::pair<int, int>> found = DamageAfterReadingAll(damaged);
    const int entry = *c.table ? EntryOf(sound, c.table) : -1;
    bool counted = false;
    for (const auto& [table_entry, pages] : found) counted |= table_entry == entry && pages > 0;
    EXPECT_TRUE(counted) << "entry " << entry << " not among " << Describe(found);
    if (*c.table && c.records_left == -1) {
      OpenFile before(sound), after(damaged);
      EXPECT_TRUE(ese_test::DumpAll(after.get()) == ese_test::DumpAll(before.get()))
          << "damage that is only counted changes nothing that is read";
    }
  }
}

}  // namespace

// What the catalog read lost is told apart from what it only noted: a
// checksum that disagrees loses no entry, a record that does not parse or a
// page that is skipped does.
TEST(DamageCount, catalog_losses_tell_lost_entries_from_noted_damage) {
  struct Case {
    const char* what;
    const char* sample;
    std::function<void(std::vector<uint8_t>&, const tw_edbw::Layout&)> damage;  // none: as written
    bool noted;
    bool dropped_records;
    bool skipped_pages;
  };
  const auto page_at = [](const tw_edbw::Layout& layout, uint32_t page) {
    return static_cast<size_t>(page + 1) * layout.page_size;
  };
  const std::vector<Case> cases = {
      {"sound", "all-types", nullptr, false, false, false},
      {"one bit of the catalog root's stored checksum", "all-types",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         bytes[page_at(layout, layout.catalog.root_page)] ^= 0x01;
       },
       true, false, false},
      {"an all-zero catalog leaf", "all-types",
       [&](std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout) {
         std::memset(bytes.data() + page_at(layout, layout.catalog.leaf_pages.back()), 0, layout.page_size);
       },
       true, false, true},
      {"a catalog record that does not parse", "damaged-catalog-entry", nullptr, true, true, false},
  };
  const fs::path scratch = tw_test::ScratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch / "catalog-losses.edb";
    const tw_edbw::Layout layout = tw_edbw::WriteSample(c.sample, path.string());
    if (c.damage) {
      std::vector<uint8_t> bytes = ese_test::ReadAll(path);
      c.damage(bytes, layout);
      ese_test::WriteAll(path, bytes);
    }
    OpenFile file(path);
    ASSERT_TRUE(file.ok());
    int dropped_records = -1, skipped_pages = -1;
    ASSERT_EQ(edb_file_get_catalog_losses(file.get(), &dropped_records, &skipped_pages, nullptr), 1);
    EXPECT_EQ(dropped_records != 0, c.dropped_records) << dropped_records;
    EXPECT_EQ(skipped_pages != 0, c.skipped_pages) << skipped_pages;
    const std::vector<std::pair<int, int>> damaged = DamagedTables(file.get());
    EXPECT_EQ(!damaged.empty() && damaged.front().first == -1, c.noted) << Describe(damaged);
  }
  edb_file_t* unopened = nullptr;
  ASSERT_EQ(edb_file_initialize(&unopened, nullptr), 1);
  int dropped_records = 0, skipped_pages = 0;
  EXPECT_EQ(edb_file_get_catalog_losses(unopened, &dropped_records, &skipped_pages, nullptr), -1);
  edb_file_free(&unopened, nullptr);
}
