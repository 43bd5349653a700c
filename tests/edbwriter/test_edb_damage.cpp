// Damaged variants: each is damaged where it says, and the reader survives it
// (opens, ends every walk, keeps what is intact).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/testdata.h"
#include "edbwriter/edb_bytes.h"
#include "edbwriter/edb_samples.h"
#include "edbwriter/readback.h"

namespace {

using namespace tw_edbw;
using namespace tw_edbw_test;

// The stored checksum is the first four bytes at offset and the sum runs over the 2044 bytes after
// it, so 2048 bytes count whatever the page size. b must reach at least offset + 2048, since its
// length is not checked here.
bool HeaderValid(const Bytes& b, size_t offset) {
  return Get32(b, offset) == Xor32(reinterpret_cast<const uint8_t*>(b.data()) + offset + 4, 2044, 0x89abcdef);
}

// Reads every record of every table; the count of records that could not be read.
int ReadEverything(edb_file_t* f) {
  // Tables that do not open are passed over and add nothing to the count. The checks below drop
  // the result, because for them it is enough that the walk comes to an end.
  int failed = 0, n = 0;
  edb_file_get_number_of_tables(f, &n, nullptr);
  for (int i = 0; i < n; ++i) {
    edb_table_t* t = nullptr;
    if (edb_file_get_table(f, i, &t, nullptr) != 1) continue;
    TablePtr table(t);
    const int records = RecordCount(t);
    for (int r = 0; r < records; ++r) {
      edb_record_t* rec = nullptr;
      if (edb_table_get_record(t, r, &rec, nullptr) != 1) {
        ++failed;
        continue;
      }
      RecordPtr record(rec);
      int values = 0;
      edb_record_get_number_of_values(rec, &values, nullptr);
      for (int v = 0; v < values; ++v) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint8_t flags = 0;
        // A value with bit 0x04 set and 0x08 clear is also followed through LongValueBytes, so the
        // walk reaches long-value data stored outside the record. Flags of 0x05 are followed, 0x0c
        // are not.
        if (edb_record_get_value(rec, v, &data, &size, &flags, nullptr) == 1 && (flags & 0x04) && !(flags & 0x08))
          LongValueBytes(rec, v, nullptr);
      }
    }
  }
  return failed;
}

struct DamageCase {
  const char* sample;
  // Checks the file (bytes, layout) and what the reader makes of it.
  std::function<void(const Bytes& file, const Layout& layout, edb_file_t* f)> check;
};

TEST(EdbDamage, each_variant_is_damaged_where_it_says_and_the_reader_survives_it) {
  const DamageCase cases[] = {
      {"damaged-primary-header",
       [](const Bytes& b, const Layout&, edb_file_t* f) {
         EXPECT_FALSE(HeaderValid(b, 0));
         EXPECT_TRUE(HeaderValid(b, 8192));
         EXPECT_EQ(TableNames(f).size(), 6u);  // read through the backup
       }},
      {"damaged-both-headers",
       [](const Bytes& b, const Layout&, edb_file_t* f) {
         EXPECT_FALSE(HeaderValid(b, 0));
         EXPECT_FALSE(HeaderValid(b, 8192));
         // Losing both headers does not make the open fail: the loop below still asserts a file,
         // which then lists no tables.
         EXPECT_TRUE(TableNames(f).empty());
       }},
      {"truncated",
       [](const Bytes& b, const Layout& layout, edb_file_t* f) {
         EXPECT_EQ(b.size(), 8192u * 20 + 1000);
         // Page p starts at (p + 1) * 8192, after the header and its backup, so a whole file has
         // last_page_number + 2 blocks. The cut at 164,840 bytes leaves page 19 with only its
         // first 1000 bytes.
         EXPECT_LT(b.size(), static_cast<size_t>(layout.last_page_number + 2) * 8192);
         EXPECT_TRUE(HeaderValid(b, 0));
         ReadEverything(f);
       }},
      {"tags-past-page-end",
       [](const Bytes& b, const Layout& layout, edb_file_t* f) {
         const uint32_t page = layout.Find("Large")->records.leaf_pages.front();
         // The 16-bit tag count is at byte 34 of the page and each tag takes 4 bytes. With 4056
         // bytes after the 40-byte page header, 1014 tags would just fit, so the count must be
         // 1015 or more.
         EXPECT_GT(Get16(b, (page + 1) * 4096 + 34) * 4u, 4096u - 40);
         TablePtr t = FindTable(f, "Large");
         ASSERT_TRUE(t);
         // The damaged leaf's records are gone, the others (one per tag but tag 0) stay.
         int others = 0;
         for (uint32_t leaf : layout.Find("Large")->records.leaf_pages)
           if (leaf != page) others += Get16(b, (leaf + 1) * 4096 + 34) - 1;
         EXPECT_EQ(RecordCount(t.get()), others);
         ReadEverything(f);
       }},
      {"tag-value-past-page-end",
       [](const Bytes& b, const Layout& layout, edb_file_t* f) {
         const uint32_t page = layout.Find("Large")->records.leaf_pages.front();
         const size_t base = (page + 1) * 4096;
         // Tags fill the page backwards from its end: tag 0 is the last 4 bytes and tag 1 the 4
         // before them, size first, then offset. The mask keeps the low 13 bits, as the upper
         // three are not part of the number on small pages.
         const uint16_t size = Get16(b, base + 4096 - 8) & 0x1fff;
         const uint16_t offset = Get16(b, base + 4096 - 6) & 0x1fff;
         // Offsets count from the end of the 40-byte page header. A size of 100 at offset 4000
         // would end at 4140, past 4096.
         EXPECT_GT(40u + offset + size, 4096u);
         ReadEverything(f);
       }},
      {"child-points-to-ancestor",
       [](const Bytes& b, const Layout& layout, edb_file_t* f) {
         // Three levels are needed so that a branch page below the root has an entry to redirect
         // upwards.
         EXPECT_EQ(layout.Find("Large")->records.depth, 3);
         TablePtr t = FindTable(f, "Large");
         ASSERT_TRUE(t);
         const int n = RecordCount(t.get());
         // The walk ends, without the leaf the redirected entry held (the
         // first, under the first branch page): one per tag but tag 0.
         const uint32_t lost_leaf = layout.Find("Large")->records.leaf_pages.front();
         // The lost leaf is unreachable but its page is still in the file, so its own tag count
         // tells how many records are missing. With 21 tags, 20 records go and 2980 remain.
         EXPECT_EQ(n, 3000 - (Get16(b, (lost_leaf + 1) * 4096 + 34) - 1));
         ReadEverything(f);
       }},
      {"zero-size-lv-segment",
       [](const Bytes&, const Layout& layout, edb_file_t* f) {
         // The first long value (250,000 bytes in 4,000-byte segments) has one
         // more, empty, segment at its end.
         const TableLayout* t = layout.Find("AllTypes");
         // This only makes sure there is a long-value tree to walk. The extra segment itself is
         // counted in the smaller test at the end.
         ASSERT_TRUE(t && t->long_values);
         ReadEverything(f);
       }},
      {"damaged-catalog-entry",
       [](const Bytes&, const Layout&, edb_file_t* f) {
         const auto names = TableNames(f);
         // The damage costs one table only: Small must still come out with its columns and
         // records.
         EXPECT_EQ(std::count(names.begin(), names.end(), "AllTypes"), 0);
         TablePtr small = FindTable(f, "Small");
         ASSERT_TRUE(small);
         EXPECT_EQ(TableColumns(small.get()).size(), 2u);
         EXPECT_EQ(RecordCount(small.get()), 3);
         ReadEverything(f);
       }},
      {"damaged-catalog-column",
       [](const Bytes&, const Layout&, edb_file_t* f) {
         TablePtr all = FindTable(f, "AllTypes");
         ASSERT_TRUE(all);
         const auto cols = TableColumns(all.get());
         // Either a different column count or a different first name passes. An empty list stops
         // at the size test, so cols[0] is not reached.
         EXPECT_TRUE(cols.size() != 29 || cols[0].name != "Bool") << "the first column record should not parse cleanly";
         TablePtr small = FindTable(f, "Small");
         ASSERT_TRUE(small);
         EXPECT_EQ(RecordCount(small.get()), 3);
         ReadEverything(f);
       }},
  };
  // A failed ASSERT inside a check leaves only that lambda and the next sample still runs, while a
  // failed open ends the whole test. The bytes come from the written file, so the checks see the
  // damage as stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string path = (tw_test::ScratchDir() / (std::string(c.sample) + ".edb")).string();
    const Layout layout = WriteSample(c.sample, path);
    FilePtr f = OpenEdb(path);
    ASSERT_TRUE(f) << "a damaged file still opens";
    c.check(ReadFileBytes(path), layout, f.get());
  }
}

TEST(EdbDamage, zero_size_segment_sits_at_the_end_of_the_first_long_value) {
  Database db(Options::Page(4096));
  auto& t = db.AddTable("T", {{256, "L", kLongBinary}});
  t.AddRow({{256, Bin(Bytes(2500, 'a')).Long(1000)}});
  t.AddRow({{256, Bin(Bytes(1500, 'b')).Long(1000)}});
  const std::string plain = (tw_test::ScratchDir() / "plain.edb").string();
  const Layout a = WriteDatabase(db, plain);
  // The damage is added after the first write, so both files come from the same rows and the leaf
  // counts can differ only through it.
  db.damages.push_back(Damage{DamageKind::kZeroSizeLongValueSegment, "T"});
  const std::string damaged = (tw_test::ScratchDir() / "damaged.edb").string();
  const Layout b = WriteDatabase(db, damaged);
  // Header + 3 segments + header + 2 segments, and one empty segment more.
  EXPECT_EQ(a.Find("T")->long_values->number_of_leaves, 7u);
  EXPECT_EQ(b.Find("T")->long_values->number_of_leaves, 8u);
  FilePtr f = OpenEdb(damaged);
  ASSERT_TRUE(f);
  TablePtr table = FindTable(f.get(), "T");
  edb_record_t* rec = nullptr;
  // Record 1 is the second row, whose long value follows the empty segment in the tree.
  ASSERT_EQ(edb_table_get_record(table.get(), 1, &rec, nullptr), 1);
  RecordPtr r(rec);
  EXPECT_EQ(LongValueBytes(r.get(), 0, nullptr), Bytes(1500, 'b'));  // the second long value is intact
}

}  // namespace
