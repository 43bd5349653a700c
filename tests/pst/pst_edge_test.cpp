// Edges of the format where writers go wrong: subnode trees past one
// block, heap blocks filled to the byte, tables spanning blocks, map pages
// far into the file, ids already taken, and a run killed mid-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/common/testdata.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;
namespace fs = std::filesystem;

namespace {

void ExpectVerified(const std::string& path) {
  pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
}

Message WithAttachments(size_t count) {
  Message m = MakeMail(u"Many attachments", u"Body");
  m.recipients.resize(1);
  for (size_t i = 0; i < count; ++i) {
    Attachment a;
    a.props[tags::kAttachDataBinary] = Bytes{uint8_t(i), uint8_t(i >> 8), 0x55};
#if defined(__GNUC__) && !defined(__clang__)
    // GCC 12 false positive: "literal" + std::u16string&&, once inlined, is
    // taken for an overlapping memcpy of 2^63 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    a.props[tags::kAttachLongFilename] = ValueUtf16(u"a" + std::u16string(1, char16_t(u'A' + i % 26)) + u".txt");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    m.attachments.push_back(a);
  }
  return m;
}

}  // namespace

// A message's subnodes: its recipients and attachments tables plus one per
// attachment. 340 fit one subnode block; past that an index block is needed.
TEST(PstEdges, subnode_counts_around_block_limits) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "subnodes.pst").string();
  const size_t totals[] = {339, 340, 341, 680, 681, 1020, 1021};
  {
    auto s = PstStore::Create(path, u"Subnodes");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Many", u"IPF.Note");
    for (size_t total : totals) s->AddMessage(f, WithAttachments(total - 2));
  }
  auto s = PstStore::Open(path, false);
  Nid f = 0;
  ASSERT_TRUE(s->FindFolder(u"Many", f));
  auto ids = s->Messages(f);
  ASSERT_EQ(ids.size(), std::size(totals));
  for (size_t i = 0; i < ids.size(); ++i) {
    Message m = s->ReadMessage(ids[i]);
    ASSERT_EQ(m.attachments.size(), totals[i] - 2);
    EXPECT_EQ(m.attachments.back().props[tags::kAttachDataBinary],
              (Bytes{uint8_t(totals[i] - 3), uint8_t((totals[i] - 3) >> 8), 0x55}));
  }
  ExpectVerified(path);
  if (!HaveReader("pffexport")) GTEST_SKIP() << "pffexport not installed: the independent reader's check was skipped";
  {
    const std::string cmd = "cd '" + dir.string() + "' && pffexport -q -t out '" + path + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out.export"))
      if (e.is_regular_file() && e.path().parent_path().filename() == "Attachments") ++files;
    size_t want = 0;
    for (size_t t : totals) want += t - 2;
    EXPECT_EQ(files, want);
  }
}

// Property contexts whose heap fills a block to the last byte, or one byte
// more, read back exactly.
TEST(PstEdges, heap_blocks_filled_to_the_byte) {
  auto dir = tw_test::ScratchDir();
  auto ndb = Ndb::Create((dir / "heap.pst").string());
  for (size_t extra = 1000; extra <= 1100; ++extra) {
    PropMap props;
    props[MakeTag(0x6700, PT_BINARY)] = Bytes(kMaxHeapAlloc, 0xAB);
    props[MakeTag(0x6701, PT_BINARY)] = Bytes(kMaxHeapAlloc, 0xCD);
    props[MakeTag(0x6702, PT_BINARY)] = Bytes(extra, 0xEF);
    props[MakeTag(0x6703, PT_LONG)] = ValueU32(uint32_t(extra));
    BuiltNode b = BuildPropertyContext(*ndb, props);
    for (const Bytes& block : b.blocks) ASSERT_LE(block.size(), kMaxBlockData);
    const Nid nid = MakeNid(kNidTypeInternal, 0x500 + uint32_t(extra));
    StoreNode(*ndb, nid, 0, b, nullptr);
    NodeEntry e;
    ASSERT_TRUE(ndb->FindNode(nid, e));
    EXPECT_EQ(ReadPropertyContext(*ndb, e), props) << extra;
  }
}

// Contents and hierarchy tables larger than one block, row index with more
// than one level.
TEST(PstEdges, tables_spanning_blocks) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "tables.pst").string();
  {
    auto s = PstStore::Create(path, u"Tables");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Big", u"IPF.Note");
    for (int i = 0; i < 520; ++i) s->AddMessage(f, MakeMail(u"Item " + ValueText(i), u"Body"));
    for (int i = 0; i < 120; ++i) s->CreateFolder(f, u"Sub " + ValueText(i), u"IPF.Note");
  }
  auto s = PstStore::Open(path, false);
  Nid f = 0;
  ASSERT_TRUE(s->FindFolder(u"\\\\Tables\\Big", f));
  EXPECT_EQ(s->Messages(f).size(), 520u);
  EXPECT_EQ(s->SubFolders(f).size(), 120u);
  EXPECT_EQ(Utf16Of(s->ReadMessage(s->Messages(f)[519]).props[tags::kSubject]), u"Item 519");
  ExpectVerified(path);
  if (!HaveReader("pffinfo")) GTEST_SKIP() << "pffinfo not installed: the independent reader's check was skipped";
  EXPECT_EQ(std::system(("pffinfo '" + path + "' > /dev/null 2>&1").c_str()), 0);
}

// Map pages past 32 MB (free map) and 2 GB (free page map) sit where the
// format puts them; the file is sparse, so this costs little disk.
TEST(PstEdges, map_pages_past_32MB_and_2GB) {
  EXPECT_EQ(MapPagesOfSection(0).amap, 0x4400u);
  EXPECT_EQ(MapPagesOfSection(0).pmap, 0x4600u);
  EXPECT_EQ(MapPagesOfSection(1).pmap, 0u);
  EXPECT_EQ(MapPagesOfSection(127).fmap, 0u);
  EXPECT_EQ(MapPagesOfSection(128).fmap, 0x4800u + 128 * kAMapCoverage);
  EXPECT_EQ(MapPagesOfSection(624).fmap, 0x4800u + 624 * kAMapCoverage);
  EXPECT_EQ(MapPagesOfSection(8191).fpmap, 0u);
  EXPECT_EQ(MapPagesOfSection(8192).fpmap, 0x7C004A00u);
  EXPECT_EQ(MapPagesOfSection(8192 + 31744).fpmap, 0x4A00u + (8192ull + 31744) * kAMapCoverage);

  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "far.pst").string();
  PstStore::Create(path, u"Far");
  {
    auto ndb = Ndb::Open(path, true);
    ndb->GrowToSections(8194);
    ndb->Commit();
  }
  EXPECT_GT(fs::file_size(path), 0x7C004A00ull + kPageSize);
  {
    auto s = PstStore::Open(path, true);
    s->AddMessage(s->IpmSubtree(), MakeMail(u"After growing", u"Body", 1, 5000));
  }
  ExpectVerified(path);
  const bool have_pffinfo = HaveReader("pffinfo");
  if (have_pffinfo) {
    EXPECT_EQ(std::system(("pffinfo '" + path + "' > /dev/null 2>&1").c_str()), 0);
  }
  fs::remove(path);  // sparse, but 2 GB to anything that copies the folder
  if (!have_pffinfo) GTEST_SKIP() << "pffinfo not installed: the independent reader's check was skipped";
}

// Outlook's files already use the ids our counters would hand out next.
TEST(PstEdges, new_ids_never_collide_with_existing_nodes) {
  TW_REQUIRE_TESTDATA("outlook/testPST.pst");
  auto dir = tw_test::ScratchDir();
  const std::string copy = (dir / "copy.pst").string();
  fs::copy_file(tw_test::TestDataDir() / "outlook/testPST.pst", copy);
  std::set<Nid> before;
  Ndb::Open(copy, false)->ForEachNode([&](const NodeEntry& e) { before.insert(e.nid); });
  auto s = PstStore::Open(copy, true);
  for (int i = 0; i < 4; ++i) {
    Nid f = s->CreateFolder(s->IpmSubtree(), u"New " + ValueText(i));
    for (uint32_t t : {kNidTypeNormalFolder, kNidTypeHierarchyTable, kNidTypeContentsTable, kNidTypeAssocContentsTable})
      EXPECT_EQ(before.count(MakeNid(t, NidIndexOf(f))), 0u) << std::hex << f;
    Nid m = s->AddMessage(f, MakeMail(u"Mail", u"Body"));
    EXPECT_EQ(before.count(m), 0u);
  }
  s.reset();
  ExpectVerified(copy);
}

// A writer killed at any moment leaves a file that opens with every item
// completed before the kill. 120 items and more: the contents table has
// left the heap for row blocks and is being appended to in place.
TEST(PstEdges, killed_run_leaves_an_openable_file) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "killed.pst").string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto s = PstStore::Create(path, u"Killed");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
    for (int i = 0;; ++i) {
      s->AddMessage(f, MakeMail(u"Item", u"Body", 1, 9000));
      char c = 1;
      if (write(fds[1], &c, 1) != 1) _exit(1);
    }
  }
  close(fds[1]);
  int completed = 0;
  char c;
  while (completed < 120 && read(fds[0], &c, 1) == 1) ++completed;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(fds[0], &c, 1) == 1) ++completed;
  close(fds[0]);
  ASSERT_GE(completed, 120);
  auto s = PstStore::Open(path, false);
  Nid f = 0;
  ASSERT_TRUE(s->FindFolder(u"Inbox", f));
  EXPECT_GE(s->Messages(f).size(), size_t(completed));
  ExpectVerified(path);
}

// A B-tree on heap whose index names one node twice: the walk would read
// that node (and everything under it) once per mention, which damaged files
// can multiply level by level. It must fail instead.
TEST(PstEdges, heap_btree_naming_a_node_twice_is_refused) {
  Bytes b;
  auto put16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v)); put16(uint16_t(v >> 16)); };
  // Header: page map at 40, heap and table signatures, user root item 1.
  put16(40), b.push_back(0xEC), b.push_back(0xBC), put32(0x20), put32(0);
  // Item 1 at 12: B-tree header, 2-byte keys, 6-byte data, one index level, root item 2.
  b.push_back(0xB5), b.push_back(2), b.push_back(6), b.push_back(1), put32(0x40);
  // Item 2 at 20: an index node with two records, both naming item 3.
  put16(1), put32(0x60), put16(2), put32(0x60);
  // Item 3 at 32: a leaf with one record.
  put16(0x3001), put32(0x1F), put16(0);
  // Page map: 3 items, none free, their offsets.
  put16(3), put16(0), put16(12), put16(20), put16(32), put16(40);
  HeapReader heap({b});
  EXPECT_THROW(ReadBth(heap, heap.user_root()), PstError);
}
