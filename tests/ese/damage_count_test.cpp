// The damage the reader counts per table: every sound file (the real
// databases and every sample the writer makes without damage) reads with
// none, every damaged sample and every kind of page damage is counted for
// the table it hits, and what is counted is read as before. Values a record
// holds but that cannot be read count for its table too; the catalog tells
// entries it lost from damage it only noted; the damaged tables are taken
// whole while other threads read.
#include <gtest/gtest.h>

#include <libbfio.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "edbwriter/edb_samples.h"
#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "ese/edb_long_value.h"
#include "ese/edb_multi_value.h"
#include "ese/edb_table_internal.h"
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

// One zeroed page is one damaged page, whichever reader meets it: the walk
// and a search by key note it, and a long value that lost a piece there
// must not add the sound neighbour its search ended on as a second page.
// Every page of every tree of the 2010 store sample, zeroed in turn.
TEST(DamageCount, a_zeroed_page_is_counted_as_one_page_of_its_table) {
  const fs::path scratch = tw_test::ScratchDir();
  const fs::path sound = scratch / "store-2010-private.edb";
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2010-private", sound.string());
  ASSERT_EQ(Describe(DamageAfterReadingAll(sound)), "");
  std::map<uint32_t, int> entry_of_page;  // the catalog: -1
  const auto add_tree = [&](const tw_edbw::TreeLayout& tree, int entry) {
    entry_of_page[tree.root_page] = entry;
    for (uint32_t page : tree.branch_pages) entry_of_page[page] = entry;
    for (uint32_t page : tree.leaf_pages) entry_of_page[page] = entry;
  };
  add_tree(layout.catalog, -1);
  for (const tw_edbw::TableLayout& table : layout.tables) {
    const int entry = EntryOf(sound, table.name);
    add_tree(table.records, entry);
    if (table.long_values) add_tree(*table.long_values, entry);
  }
  const std::vector<uint8_t> bytes = ese_test::ReadAll(sound);
  const fs::path damaged = scratch / "zeroed-page.edb";
  for (const auto& [page, entry] : entry_of_page) {
    SCOPED_TRACE("page " + std::to_string(page) + " of entry " + std::to_string(entry));
    std::vector<uint8_t> copy = bytes;
    std::memset(copy.data() + static_cast<size_t>(page + 1) * layout.page_size, 0, layout.page_size);
    ese_test::WriteAll(damaged, copy);
    EXPECT_EQ(Describe(DamageAfterReadingAll(damaged)), std::to_string(entry) + ":1 ");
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

namespace {

// The pages noted for a table.
std::vector<uint32_t> PagesNotedFor(const edb::TableContext& table) {
  return table.file->pages->damage().Pages(table.table_definition->table_catalog_definition->identifier);
}

}  // namespace

// A value its record holds that cannot be read is damage of the record's
// table, noted under the page the record was read from (a search whose
// tree has no root: under the root it names, 0).
TEST(DamageCount, values_that_cannot_be_read_are_counted_for_their_table) {
  using tw_edbw::Bin;
  struct Case {
    const char* what;
    uint32_t column_type;
    tw_edbw::Value value;
    std::vector<tw_edbw::Damage> damages;
    std::function<int(edb_record_t*)> read;  // -1 expected
    bool noted_under_root_zero;              // else under the record's leaf page
  };
  const auto read_long_value = [](edb_record_t* record) {
    edb_long_value_t* long_value = nullptr;
    const int result = edb_record_get_long_value(record, 1, &long_value, nullptr);
    edb_long_value_free(&long_value, nullptr);
    return result;
  };
  const auto read_text = [](edb_record_t* record) {
    size_t units = 0;
    return edb_record_get_value_utf16_string_size(record, 1, &units, nullptr);
  };
  const auto read_binary = [](edb_record_t* record) {
    size_t size = 0;
    if (edb_record_get_value_binary_data_size(record, 1, &size, nullptr) != 1) return -1;
    // A buffer too small is the caller's fault: refused, not noted.
    uint8_t too_small = 0;
    if (size < 2 || edb_record_get_value_binary_data(record, 1, &too_small, 1, nullptr) != -1 ||
        !PagesNotedFor(*record->table).empty())
      return 2;
    std::vector<uint8_t> data(size);
    return edb_record_get_value_binary_data(record, 1, data.data(), data.size(), nullptr);
  };
  const auto read_multi_value = [](edb_record_t* record) {
    edb_multi_value_t* multi_value = nullptr;
    const int result = edb_record_get_multi_value(record, 1, &multi_value, nullptr);
    edb_multi_value_free(&multi_value, nullptr);
    return result;
  };
  const std::vector<Case> cases = {
      {"a long value in a table without a long-value tree", tw_edbw::kLongBinary,
       Bin(std::string("\x2a\x00\x00\x00", 4)).WithFlags(EDB_VALUE_FLAG_LONG_VALUE), {}, read_long_value, false},
      {"a long value whose tree's root page is 0", tw_edbw::kLongBinary, Bin(std::string(3000, 'x')).Long(),
       {{tw_edbw::DamageKind::kLongValueRootPageZero, "T"}}, read_long_value, true},
      {"a 7-bit compressed text whose last bits are not 0", tw_edbw::kLongText,
       Bin(std::string("\x10\xff", 2)).WithFlags(EDB_VALUE_FLAG_COMPRESSED), {}, read_text, false},
      {"an LZXPRESS value whose match reaches before its start", tw_edbw::kLongBinary,
       Bin(std::string("\x18\x10\x00\x00\x00\x00\x80\xff\xff", 9)).WithFlags(EDB_VALUE_FLAG_COMPRESSED), {},
       read_binary, false},
      {"a multi value whose offsets fall", tw_edbw::kLongBinary,
       Bin(std::string("\x04\x00\x02\x00\x61\x62", 6)).WithFlags(EDB_VALUE_FLAG_MULTI_VALUE), {}, read_multi_value,
       false},
  };
  const fs::path path = tw_test::ScratchDir() / "unreadable-value.edb";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tw_edbw::Database db(tw_edbw::Options::Page(8192));
    db.AddTable("T", {{1, "Id", tw_edbw::kLong}, {256, "V", c.column_type}})
        .AddRow({{1, tw_edbw::I32(1)}, {"V", c.value}});
    db.damages = c.damages;
    const tw_edbw::Layout layout = tw_edbw::WriteDatabase(db, path.string());
    OpenFile file(path);
    ASSERT_TRUE(file.ok());
    edb_table_t* table = ese_test::OpenTable(file.get(), "T");
    ASSERT_NE(table, nullptr);
    edb_record_t* record = nullptr;
    ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
    ASSERT_TRUE(PagesNotedFor(*table->context).empty());
    EXPECT_EQ(c.read(record), -1);
    const uint32_t expected_page = c.noted_under_root_zero ? 0 : layout.Find("T")->records.leaf_pages.at(0);
    EXPECT_EQ(PagesNotedFor(*table->context), std::vector<uint32_t>{expected_page});
    EXPECT_EQ(Describe(DamagedTables(file.get())), std::to_string(EntryOf(path, "T")) + ":1 ");
    edb_record_free(&record, nullptr);
    edb_table_free(&table, nullptr);
  }
}

namespace {

// The pages of `path` through a cache that keeps only the page read last,
// so that a page is read from the file again each time it is asked for
// (from another thread than the one that read it last).
std::shared_ptr<edb::PageSource> PagesReadAgainEachTime(const fs::path& path, const edb_io_handle_t& io) {
  libbfio_handle_t* handle = nullptr;
  libbfio_error_t* error = nullptr;
  const std::string name = path.string();
  std::shared_ptr<edb::FileReader> reader;
  if (libbfio_file_initialize(&handle, &error) == 1 &&
      libbfio_file_set_name(handle, name.c_str(), name.size(), &error) == 1 &&
      libbfio_handle_open(handle, LIBBFIO_OPEN_READ, &error) == 1) {
    reader = edb::FileReader::CloneFrom(handle);
    libbfio_handle_close(handle, nullptr);
  }
  libbfio_error_free(&error);
  libbfio_handle_free(&handle, nullptr);
  return reader ? std::make_shared<edb::PageSource>(io, reader, 0) : nullptr;
}

}  // namespace

// A leaf page that holds fewer leaves than the walk counted on it (another
// page of the tree now stands in its place) fails the leaf asked for there
// and is noted, not passed over in silence.
TEST(DamageCount, leaf_asked_for_past_the_end_of_its_page_is_counted) {
  const fs::path path = tw_test::ScratchDir() / "leaf-past-its-page.edb";
  const tw_edbw::Layout layout = tw_edbw::WriteSample("large-table", path.string());
  const tw_edbw::TableLayout& large = *layout.Find("Large");
  edb_io_handle_t io;
  {
    OpenFile file(path);
    edb_table_t* table = ese_test::OpenTable(file.get(), "Large");
    ASSERT_NE(table, nullptr);
    io = table->context->io();
    edb_table_free(&table, nullptr);
  }
  std::shared_ptr<edb::PageSource> pages = PagesReadAgainEachTime(path, io);
  ASSERT_TRUE(pages);
  edb::PageTree tree(pages, large.object_id, large.records.root_page);
  int leaves = 0;
  ASSERT_EQ(tree.GetNumberOfLeaves(&leaves), 1);

  // The fullest leaf page but the last (the walk read the last one last)
  // and one that holds fewer leaves; the first leaf index of the fullest.
  const std::vector<uint32_t>& leaf_pages = large.records.leaf_pages;
  ASSERT_GE(leaf_pages.size(), 3u);
  std::vector<size_t> counts;
  for (uint32_t page_number : leaf_pages) counts.push_back(pages->GetPage(page_number)->values.size() - 1);
  size_t fullest = 0, fewer = leaf_pages.size();
  for (size_t i = 0; i + 1 < leaf_pages.size(); ++i)
    if (counts[i] > counts[fullest]) fullest = i;
  for (size_t i = 0; i < leaf_pages.size(); ++i)
    if (counts[i] < counts[fullest]) fewer = i;
  ASSERT_LT(fewer, leaf_pages.size());
  int last_leaf_on_fullest = -1;
  for (size_t i = 0; i <= fullest; ++i) last_leaf_on_fullest += static_cast<int>(counts[i]);

  std::vector<uint8_t> bytes = ese_test::ReadAll(path);
  const auto page_at = [&](uint32_t page) { return static_cast<size_t>(page + 1) * layout.page_size; };
  std::memcpy(bytes.data() + page_at(leaf_pages[fullest]), bytes.data() + page_at(leaf_pages[fewer]),
              layout.page_size);
  ese_test::WriteAll(path, bytes);

  int result = 0;
  std::thread reader([&] {
    edb_data_definition_t leaf;
    result = tree.GetLeafByIndex(last_leaf_on_fullest, &leaf);
  });
  reader.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(pages->damage().Pages(large.object_id), std::vector<uint32_t>{leaf_pages[fullest]});
}

// Threads that take the damaged tables while another thread reads the file
// (and so notes its damage) each get a whole snapshot: in entry order, no
// entry twice, and once the reading is done, what a single reading gives.
TEST(DamageCount, damaged_tables_taken_on_several_threads_at_once_are_each_whole) {
  const fs::path sound = tw_test::ScratchDir() / "snapshots.edb";
  const tw_edbw::Layout layout = tw_edbw::WriteSample("large-table", sound.string());
  std::vector<uint8_t> bytes = ese_test::ReadAll(sound);
  const std::vector<uint32_t>& leaves = layout.Find("Large")->records.leaf_pages;
  for (size_t i : {size_t{3}, leaves.size() / 2})
    std::memset(bytes.data() + static_cast<size_t>(leaves.at(i) + 1) * layout.page_size, 0, layout.page_size);
  const fs::path damaged = tw_test::ScratchDir() / "snapshots-damaged.edb";
  ese_test::WriteAll(damaged, bytes);
  const std::string expected = Describe(DamageAfterReadingAll(damaged));
  ASSERT_NE(expected, "");

  OpenFile file(damaged);
  ASSERT_TRUE(file.ok());
  std::atomic<bool> reading_done{false};
  std::thread reader([&] {
    ese_test::DumpAll(file.get());
    reading_done = true;
  });
  const auto take_snapshots = [&] {
    for (int taken = 0; !reading_done || taken < 20; ++taken) {
      const std::vector<std::pair<int, int>> snapshot = DamagedTables(file.get());
      for (size_t i = 1; i < snapshot.size(); ++i) EXPECT_LT(snapshot[i - 1].first, snapshot[i].first);
    }
  };
  std::thread first(take_snapshots), second(take_snapshots);
  reader.join();
  first.join();
  second.join();
  EXPECT_EQ(Describe(DamagedTables(file.get())), expected);
}
