// A folder's cost must not grow with the folder: tables are appended to in
// place (last blocks, index path), replaced blocks are released, and the
// trees and tables are read back from the file rather than held. These
// tests check that what the shortcuts write is what a whole rewrite would
// have written: every reader sees every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/outlook/pst/pst_free_space_index.h"
#include "platform/outlook/pst/pst_table_writer.h"
#include "tests/common/testdata.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSubjectTag = tags::kSubject;

std::u16string RowText(uint32_t i) {
  // About 40 characters: 200,000 rows fill some 2,000 heap blocks, past one
  // XBLOCK (1,021) of the table's data tree.
  return u"row " + ValueText(int(i)) + u" of a table larger than its index blocks";
}

Message Tiny(int i) {
  Message m;
  m.props[tags::kSubject] = ValueUtf16(u"Item " + ValueText(i));
  m.props[tags::kBody] = ValueUtf16(u"Body " + ValueText(i));
  return m;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

}  // namespace

// A table of 200,000 rows written in stores of 5,000: the row index grows a
// second index level (past 447 leaves), the heap's data tree a second level
// (past 1,021 blocks) and fill-level blocks at 8, 136, ...; rows replaced in
// old blocks and an id arriving out of order relayout only what they touch.
TEST(PstScale, large_table_reads_back_every_row_and_value) {
  auto dir = tw_test::ScratchDir();
  auto ndb = Ndb::Create((dir / "table.pst").string());
  const std::vector<TableColumn> cols = LayOutColumns({kSubjectTag, tags::kMessageFlags});
  const Nid nid = MakeNid(kNidTypeContentsTable, 0x500);
  auto w = TableWriter::FromTable(*ndb, Table{cols, {}});
  constexpr uint32_t kRows = 200000, kFirstId = 0x10000;
  for (uint32_t i = 0; i < kRows; ++i) {
    PropMap v;
    v[kSubjectTag] = ValueUtf16(RowText(i));
    v[tags::kMessageFlags] = ValueU32(i);
    w->Put(*ndb, kFirstId + i * 32, v);
    if (i % 5000 == 4999) {
      w->Store(*ndb, nid);
      ndb->Commit();
    }
  }
  // Replace rows in old blocks, then one row whose id is below the last.
  for (uint32_t i : {0u, 1u, 777u, 150000u}) {
    PropMap v;
    v[kSubjectTag] = ValueUtf16(u"replaced " + ValueText(int(i)));
    v[tags::kMessageFlags] = ValueU32(i + 1);
    w->Put(*ndb, kFirstId + i * 32, v);
  }
  PropMap late;
  late[kSubjectTag] = ValueUtf16(u"late");
  w->Put(*ndb, kFirstId + 5 * 32 + 1, late);
  w->Store(*ndb, nid);
  ndb->Commit();
  EXPECT_TRUE(w->HasRow(*ndb, kFirstId + 199999 * 32));
  EXPECT_TRUE(w->HasRow(*ndb, kFirstId + 5 * 32 + 1));
  EXPECT_FALSE(w->HasRow(*ndb, kFirstId + 5 * 32 + 2));
  w.reset();
  ndb.reset();

  auto back = Ndb::Open((dir / "table.pst").string(), false);
  NodeEntry e;
  ASSERT_TRUE(back->FindNode(nid, e));
  EXPECT_GT(back->DataTreeLeafIds(e.bid_data).size(), size_t(kXBlockMaxEntries));
  Table t = ReadTableContext(*back, e.bid_data, e.bid_sub);
  ASSERT_EQ(t.rows.size(), size_t(kRows) + 1);
  for (uint32_t i = 0; i < kRows; ++i) {
    const TableRow& r = t.rows[i];
    ASSERT_EQ(r.row_id, kFirstId + i * 32) << i;
    const bool replaced = i == 0 || i == 1 || i == 777 || i == 150000;
    ASSERT_EQ(Utf16Of(r.values.at(kSubjectTag)), replaced ? u"replaced " + ValueText(int(i)) : RowText(i)) << i;
    ASSERT_EQ(U32Of(r.values.at(tags::kMessageFlags)), replaced ? i + 1 : i) << i;
  }
  EXPECT_EQ(Utf16Of(t.rows.back().values.at(kSubjectTag)), u"late");
  // The row index names every row once, in id order, with its row number.
  HeapReader heap(*back, e.bid_data);
  View info = heap.Item(heap.user_root());
  const uint32_t bth = info.U32(10);
  auto records = ReadBth(heap, bth);
  ASSERT_EQ(records.size(), t.rows.size());
  for (size_t k = 0; k < records.size(); ++k) {
    const uint32_t id = Rd32(records[k].first.data()), n = Rd32(records[k].second.data());
    if (k) {
      ASSERT_LT(Rd32(records[k - 1].first.data()), id);
    }
    ASSERT_LT(n, t.rows.size());
    ASSERT_EQ(t.rows[n].row_id, id);
  }
}

// A folder of a few thousand items: contents table over many row blocks,
// index leaves and heap blocks, written one item at a time. Our reader, the
// verifier and the independent readers all see every item.
TEST(PstScale, folder_of_thousands_of_items_opens_in_every_reader) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "many.pst").string();
  constexpr int kItems = 1200;
  {
    auto s = PstStore::Create(path, u"Many");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
    for (int i = 0; i < kItems; ++i) s->AddMessage(f, Tiny(i));
  }
  {
    auto s = PstStore::Open(path, false);
    Nid f = 0;
    ASSERT_TRUE(s->FindFolder(u"Inbox", f));
    auto ids = s->Messages(f);
    ASSERT_EQ(ids.size(), size_t(kItems));
    EXPECT_EQ(s->Folder(f).content_count, uint32_t(kItems));
    EXPECT_EQ(Utf16Of(s->ReadMessage(ids[kItems - 1]).props[tags::kSubject]), u"Item " + ValueText(kItems - 1));
  }
  pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
  EXPECT_EQ(r.messages, size_t(kItems));
  if (HaveReader("pffexport")) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && pffexport -q -t out '" + path + "' > /dev/null 2>&1").c_str()), 0);
    size_t items = 0;
    for (const auto& e : fs::directory_iterator(dir / "out.export" / "Top of Personal Folders" / "Inbox"))
      items += e.is_directory() ? 1 : 0;
    EXPECT_EQ(items, size_t(kItems));
  }
  if (!HaveReader("readpst")) GTEST_SKIP() << "readpst not installed: the independent reader's check was skipped";
  fs::create_directories(dir / "rp");
  ASSERT_EQ(std::system(("readpst -q -o '" + (dir / "rp").string() + "' '" + path + "' > /dev/null 2>&1").c_str()), 0);
  std::string mbox;
  for (const auto& e : fs::recursive_directory_iterator(dir / "rp"))
    if (e.is_regular_file()) mbox += Slurp(e.path());
  size_t subjects = 0;
  for (size_t at = 0; (at = mbox.find("\nSubject: Item ", at)) != std::string::npos; ++at) ++subjects;
  EXPECT_EQ(subjects, size_t(kItems));
}

// Replacing one item over and over releases what each version used: the
// file stops growing and the verifier finds nothing allocated and unused
// beyond what the last transaction freed.
TEST(PstScale, replaced_items_release_their_space) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "replace.pst").string();
  auto s = PstStore::Create(path, u"Replace");
  Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
  for (int i = 0; i < 100; ++i) s->AddMessage(f, Tiny(i));
  const Nid target = s->Messages(f)[3];
  uint64_t size_after_warmup = 0;
  for (int round = 0; round < 300; ++round) {
    s->ReplaceMessage(f, target, MakeMail(u"Version " + ValueText(round), u"Body", 1, 20000));
    if (round == 50) size_after_warmup = s->FileSize();
  }
  EXPECT_EQ(s->FileSize(), size_after_warmup);
  s.reset();
  pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
  EXPECT_LT(r.leaked_bytes, 200000u) << r.Text();
  auto back = PstStore::Open(path, false);
  EXPECT_EQ(Utf16Of(back->ReadMessage(target).props[tags::kSubject]), u"Version 299");
}

// A commit marks the space it frees free in the maps on disk only with the
// next commit; closing the file settles the last one's, so a finished file
// holds no space allocated and unused, whatever its last change was. A file
// reopened for writing and closed unchanged keeps its bytes.
TEST(PstScale, finished_file_leaves_no_allocated_space_unused) {
  struct Case {
    const char* name;
    int items;
    int replaces;
  } cases[] = {{"adds", 300, 0}, {"adds then replaces", 150, 40}, {"folder only", 0, 0}};
  auto dir = tw_test::ScratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".pst")).string();
    {
      auto s = PstStore::Create(path, u"Settled");
      Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
      for (int i = 0; i < c.items; ++i) s->AddMessage(f, MakeMail(u"Item " + ValueText(i), u"Body", 1, 9000));
      for (int i = 0; i < c.replaces; ++i) s->ReplaceMessage(f, s->Messages(f)[size_t(i)], Tiny(i));
    }
    pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_TRUE(r.ok()) << r.Text();
    EXPECT_EQ(r.leaked_bytes, 0u) << r.Text();
    const std::string before = Slurp(path);
    PstStore::Open(path, true).reset();
    EXPECT_TRUE(Slurp(path) == before) << "reopened and closed unchanged, yet rewritten";
  }
}

// The allocator's word-at-a-time scan finds what the plain bit-by-bit scan
// finds, on maps from empty through scattered holes to full, for needs that
// end inside a word, at its edge and across several.
TEST(PstScale, fast_free_run_scan_matches_the_plain_scan) {
  constexpr uint32_t kBits = 3968;
  std::array<uint8_t, kBits / 8> map{};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    const int density = round % 10;  // tenths of the bits in use
    for (uint8_t& byte : map) {
      byte = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (int(next() >> 16) % 10 < density) byte |= uint8_t(0x80 >> bit);
    }
    if (round % 7 == 0) std::fill(map.begin() + 100, map.begin() + 180, 0);  // a long free stretch
    for (uint32_t need : {1u, 2u, 7u, 8u, 9u, 63u, 64u, 65u, 128u, 600u}) {
      const uint32_t from = next() % 200;
      int32_t fast_longest = 0, plain_longest = 0;
      const int64_t fast = FindFreeRun(map.data(), kBits, need, from, fast_longest);
      const int64_t plain = FindFreeRunPlain(map.data(), kBits, need, from, plain_longest);
      ASSERT_EQ(fast, plain) << "round " << round << " need " << need << " from " << from;
      if (plain < 0) {
        ASSERT_EQ(fast_longest, plain_longest) << "round " << round << " need " << need;
      }
    }
  }
}

// The allocator's index names the first section whose bound reaches a size.
TEST(PstScale, free_space_index_finds_the_first_fitting_section) {
  FreeSpaceIndex idx;
  EXPECT_EQ(idx.FindFirst(1), FreeSpaceIndex::kNone);
  const uint32_t bounds[] = {0, 8, 3, 200, 0, 128, 3968};
  for (size_t i = 0; i < std::size(bounds); ++i) idx.Set(i, bounds[i]);
  struct Case {
    uint32_t need;
    size_t want;
  } cases[] = {{1, 1}, {8, 1}, {9, 3}, {200, 3}, {201, 6}, {3968, 6}, {3969, FreeSpaceIndex::kNone}};
  for (const Case& c : cases) EXPECT_EQ(idx.FindFirst(c.need), c.want) << c.need;
  idx.Set(3, 0);
  EXPECT_EQ(idx.FindFirst(100), 5u);
  idx.Set(1000, 50);  // grows
  idx.Set(5, 0);
  idx.Set(6, 0);
  EXPECT_EQ(idx.FindFirst(40), 1000u);
}
