// Our verifier finds the damage it exists to find, and our reader survives
// damaged files without crashing, hanging or reporting success wrongly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/common/other_process.h"
#include "tests/common/testdata.h"
#include "tests/fuzz/pst_checksums.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;
namespace fs = std::filesystem;

namespace {

std::string Sample(const fs::path& dir) {
  const std::string path = (dir / "good.pst").string();
  auto s = PstStore::Create(path, u"Verify");
  Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
  for (int i = 0; i < 3; ++i) s->AddMessage(f, MakeMail(u"Mail " + ValueText(i), u"Body", 1, 3000));
  return path;
}

Bytes ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& words) {
  for (const auto& line : lines)
    if (line.find(words) != std::string::npos) return true;
  return false;
}
bool HasProblem(const pst_verify::Report& r, const std::string& words) { return AnyLineHas(r.problems, words); }
bool HasNote(const pst_verify::Report& r, const std::string& words) { return AnyLineHas(r.notes, words); }

}  // namespace

TEST(PstVerify, finds_damaged_header_pages_and_blocks) {
  auto dir = tw_test::ScratchDir();
  const std::string good = Sample(dir);
  ASSERT_TRUE(pst_verify::VerifyFile(good).ok());
  const Bytes original = ReadAll(good);
  auto ndb = Ndb::Open(good, false);
  BlockEntry some_block;
  ndb->ForEachBlock([&](const BlockEntry& b) {
    if (!IsInternalBid(b.bid) && b.cb > 100) some_block = b;
  });
  const uint64_t nbt_root = Rd64(original.data() + 224);
  ndb.reset();
  struct Case {
    const char* name;
    uint64_t offset;
    const char* expect;
  } cases[] = {
      {"header", 40, "header partial CRC"},
      {"block", some_block.ib + 10, "fails its trailer or CRC"},
      {"node page", nbt_root + 3, "CRC"},
      {"amap", 0x4400 + 100, "map page CRC"},
  };
  for (const Case& c : cases) {
    Bytes damaged = original;
    damaged[c.offset] ^= 0x5A;
    const std::string path = (dir / (std::string(c.name) + ".pst")).string();
    WriteAll(path, damaged);
    pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_TRUE(HasProblem(r, c.expect)) << c.name << ": " << r.Text();
  }
}

// A folder whose count disagrees with its contents table, and an AMap that
// calls a used block free: the faults Outlook's repair tool reports.
TEST(PstVerify, finds_counts_and_maps_that_disagree) {
  auto dir = tw_test::ScratchDir();
  const std::string path = Sample(dir);
  {
    auto s = PstStore::Open(path, false);
    Nid f = 0;
    ASSERT_TRUE(s->FindFolder(u"Inbox", f));
    s.reset();
    auto ndb = Ndb::Open(path, true);
    NodeEntry e;
    ASSERT_TRUE(ndb->FindNode(f, e));
    PropMap props = ReadPropertyContext(*ndb, e);
    props[tags::kContentCount] = ValueU32(7);
    StoreNode(*ndb, f, e.nid_parent, BuildPropertyContext(*ndb, props), nullptr);
    ndb->Commit();
  }
  EXPECT_TRUE(HasProblem(pst_verify::VerifyFile(path), "content count differs")) << pst_verify::VerifyFile(path).Text();

  fs::create_directories(dir / "two");
  const std::string path2 = Sample(dir / "two");
  Bytes b = ReadAll(path2);
  // Clear the AMap bits of the first block after the map pages, fix the CRC.
  uint8_t* amap = b.data() + 0x4400;
  amap[2] = 0;
  amap[3] = 0;
  Wr32(b.data() + 0x4400 + 500, PstCrc(amap, 496));
  WriteAll(path2, b);
  EXPECT_TRUE(HasProblem(pst_verify::VerifyFile(path2), "AMap calls free")) << pst_verify::VerifyFile(path2).Text();
}

// Outlook leaves blocks that no node names (space it did not reclaim), and
// readers accept such files: the verifier notes them and passes the file.
// Whatever the structure checks find, the folder and message checks run.
TEST(PstVerify, unreferenced_block_is_a_note_and_messaging_checks_always_run) {
  auto dir = tw_test::ScratchDir();
  const std::string path = Sample(dir);
  Bid orphan = 0;
  {
    auto ndb = Ndb::Open(path, true);
    const Bytes bytes(300, 0x42);
    orphan = ndb->WriteDataBlock(bytes.data(), bytes.size());
    ndb->Commit();
  }
  pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
  ASSERT_EQ(r.notes.size(), 1u) << r.Text();
  EXPECT_NE(r.notes[0].find("referenced by nothing"), std::string::npos);
  EXPECT_EQ(r.messages, 3u);

  // Now a damaged block (the orphan) and a folder count that is wrong.
  {
    auto s = PstStore::Open(path, false);
    Nid f = 0;
    ASSERT_TRUE(s->FindFolder(u"Inbox", f));
    s.reset();
    auto ndb = Ndb::Open(path, true);
    NodeEntry e;
    ASSERT_TRUE(ndb->FindNode(f, e));
    PropMap props = ReadPropertyContext(*ndb, e);
    props[tags::kContentCount] = ValueU32(7);
    StoreNode(*ndb, f, e.nid_parent, BuildPropertyContext(*ndb, props), nullptr);
    ndb->Commit();
  }
  BlockEntry b;
  ASSERT_TRUE(Ndb::Open(path, false)->FindBlock(orphan, b));
  Bytes all = ReadAll(path);
  all[b.ib + 5] ^= 0x5A;
  WriteAll(path, all);
  r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(HasProblem(r, "fails its trailer or CRC")) << r.Text();
  EXPECT_TRUE(HasProblem(r, "content count differs")) << r.Text();
  EXPECT_EQ(r.messages, 3u);
}

// Flipped bytes and cut files: reading never crashes or hangs; it either
// fails with an error or returns what it could read.
TEST(PstVerify, damaged_files_never_crash_the_reader) {
  auto dir = tw_test::ScratchDir();
  std::vector<std::string> samples = {Sample(dir)};
  if (!tw_test::TestDataDir().empty() && fs::exists(tw_test::TestDataDir() / "outlook/testPST_variousBodyTypes.pst"))
    samples.push_back((tw_test::TestDataDir() / "outlook/testPST_variousBodyTypes.pst").string());
  std::mt19937 rng(12345);
  for (const std::string& sample : samples) {
    const Bytes original = ReadAll(sample);
    for (int round = 0; round < 40; ++round) {
      Bytes damaged = original;
      if (round % 8 == 7) {
        damaged.resize(size_t(rng()) % damaged.size());
      } else {
        for (int k = 0; k < 20; ++k) damaged[size_t(rng()) % damaged.size()] ^= uint8_t(1 + rng() % 255);
      }
      const std::string path = (dir / "mutant.pst").string();
      WriteAll(path, damaged);
      try {
        auto s = PstStore::Open(path, false);
        std::vector<Nid> todo = {s->IpmSubtree()};
        for (size_t i = 0; i < todo.size() && i < 200; ++i) {
          try {
            for (const FolderInfo& f : s->SubFolders(todo[i])) todo.push_back(f.nid);
            for (Nid m : s->Messages(todo[i])) {
              try {
                s->ReadMessage(m);
              } catch (const PstError&) {
              }
            }
          } catch (const PstError&) {
          }
        }
      } catch (const PstError&) {
      }
      pst_verify::VerifyFile(path);  // must return, whatever it finds
    }
  }
}

// A FIFO given to the verifier used to block it forever on the first read.
// It is refused, unopened, with the reason; so is a folder.
TEST(PstVerify, a_fifo_or_folder_is_refused_without_opening_it) {
  auto dir = tw_test::ScratchDir();
  const std::string fifo = (dir / "pipe.pst").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.string()}) {
    SCOPED_TRACE(path);
    pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(HasProblem(r, "not a regular file")) << r.Text();
    EXPECT_THROW(pst_verify::DumpFile(path), PstError);
  }
  // A symbolic link to a good file is followed.
  const std::string good = Sample(dir);
  fs::create_symlink(good, dir / "link.pst");
  EXPECT_TRUE(pst_verify::VerifyFile((dir / "link.pst").string()).ok());
}

// The run checks PSTs the user may have damaged in any way before it
// trusts them. A B-tree page whose entry size is smaller than its entries
// used to be read past the page's end; it is damage, said as such.
TEST(PstVerify, btree_entries_of_another_size_are_damage_not_read_past_the_page) {
  auto dir = tw_test::ScratchDir();
  const std::string path = Sample(dir);
  Bytes b = ReadAll(path);
  for (uint64_t root_at : {224, 240}) {  // the node and the block B-tree
    SCOPED_TRACE(root_at);
    Bytes damaged = b;
    uint8_t* page = damaged.data() + Rd64(damaged.data() + root_at);
    page[488] = 244;  // entries: as many as 2-byte entries fit
    page[489] = 255;
    page[490] = 2;    // entry size
    Wr32(page + 500, PstCrc(page, 496));
    WriteAll(path, damaged);
    const pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_TRUE(HasProblem(r, "entry size differs from its kind")) << r.Text();
  }
}

// A file that cannot be opened is reported with the system's reason, not
// as a file too short to hold a header.
TEST(PstVerify, a_file_that_cannot_be_opened_says_why) {
  auto dir = tw_test::ScratchDir();
  const std::string path = Sample(dir);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  std::string first_problem;
  // Root opens any file: the check runs as nobody in a process of its own.
  const auto end = tw_test::RunInAnotherProcess([&] {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
    const pst_verify::Report r = pst_verify::VerifyFile(path);
    return !r.ok() && r.problems.front() == "cannot open " + path + ": Permission denied";
  });
  end();
}

// Damage as a user's copy may carry it, at many places of a good file: a
// 4 KiB run zeroed, a 512-byte page copied over another, a B-tree page's
// count, size or level set with its checksum made right. The check always
// returns, and damage to a block or page in use is never passed.
TEST(PstVerify, damage_of_every_kind_is_found_without_crash_or_hang) {
  auto dir = tw_test::ScratchDir();
  const std::string good = (dir / "good.pst").string();
  {
    auto s = PstStore::Create(good, u"Damage");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
    for (int i = 0; i < 40; ++i) s->AddMessage(f, MakeMail(u"Mail " + ValueText(i), u"Body", i % 3, 5000));
  }
  const Bytes original = ReadAll(good);
  std::vector<std::pair<uint64_t, uint64_t>> in_use;  // [offset, end) of every block and B-tree page
  std::vector<uint64_t> btree_pages;
  {
    auto ndb = Ndb::Open(good, false);
    ndb->ForEachBlock([&](const BlockEntry& e) { in_use.emplace_back(e.ib, e.ib + BlockDiskSize(e.cb)); });
    std::function<void(uint64_t, int)> pages = [&](uint64_t ib, int depth) {
      if (depth > 8) return;
      btree_pages.push_back(ib);
      in_use.emplace_back(ib, ib + 512);
      const uint8_t* p = original.data() + ib;
      if (p[491] > 0)
        for (int i = 0; i < p[488]; ++i) pages(Rd64(p + i * p[490] + 16), depth + 1);
    };
    pages(Rd64(original.data() + 224), 0);
    pages(Rd64(original.data() + 240), 0);
  }
  auto touches_what_is_used = [&](const Bytes& damaged) {
    for (const auto& [from, to] : in_use)
      if (!std::equal(original.begin() + long(from), original.begin() + long(to), damaged.begin() + long(from))) return true;
    return false;
  };
  std::mt19937 rng(4242);
  const std::string path = (dir / "damaged.pst").string();
  for (int round = 0; round < 120; ++round) {
    Bytes damaged = original;
    switch (round % 3) {
      case 0: {
        const size_t at = (size_t(rng()) % (original.size() / 4096)) * 4096;
        std::fill(damaged.begin() + long(at), damaged.begin() + long(std::min(at + 4096, damaged.size())), 0);
        break;
      }
      case 1: {
        const size_t pages = original.size() / 512;
        const size_t from = (size_t(rng()) % pages) * 512, to = (size_t(rng()) % pages) * 512;
        std::copy(original.begin() + long(from), original.begin() + long(from + 512), damaged.begin() + long(to));
        break;
      }
      default: {
        uint8_t* page = damaged.data() + btree_pages[size_t(rng()) % btree_pages.size()];
        page[488 + rng() % 4] = uint8_t(rng());  // count, most, entry size or level
        Wr32(page + 500, PstCrc(page, 496));
        break;
      }
    }
    WriteAll(path, damaged);
    const pst_verify::Report r = pst_verify::VerifyFile(path);
    if (touches_what_is_used(damaged)) {
      EXPECT_FALSE(r.ok()) << "round " << round << " passed damage";
    }
  }
}

namespace {

// The file's bytes as a save stopped while writing the maps may leave
// them: the header marks its maps not valid, and the maps disagree with
// the header's free count and call blocks in use free.
Bytes WithMapsLyingAndMarkedNotValid(Bytes b) {
  uint8_t* amap = b.data() + kFirstAMapOffset;
  amap[2] = 0;
  amap[3] = 0;
  Wr32(amap + 500, PstCrc(amap, 496));
  Wr64(b.data() + 200, Rd64(b.data() + 200) + 4096);
  b[kAMapValidOffset] = kAMapNotValid;
  Wr32(b.data() + 4, PstCrc(b.data() + 8, 471));
  Wr32(b.data() + 524, PstCrc(b.data() + 8, 516));
  return b;
}

}  // namespace

// Maps marked not valid are noted as to be rebuilt and not held against
// the file; every check that does not rest on them still runs.
TEST(PstVerify, maps_marked_not_valid_skip_only_the_map_checks) {
  auto dir = tw_test::ScratchDir();
  const std::string good = Sample(dir);
  const Bytes lying = WithMapsLyingAndMarkedNotValid(ReadAll(good));
  auto ndb = Ndb::Open(good, false);
  BlockEntry some_block;
  ndb->ForEachBlock([&](const BlockEntry& b) {
    if (!IsInternalBid(b.bid) && b.cb > 100) some_block = b;
  });
  ndb.reset();
  struct Case {
    const char* name;
    uint64_t damaged_offset;  // 0: none
    const char* expect;       // "": the file passes
  } cases[] = {
      {"maps only", 0, ""},
      {"a block", some_block.ib + 10, "fails its trailer or CRC"},
      {"a node page", Rd64(lying.data() + 224) + 3, "CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = lying;
    if (c.damaged_offset) bytes[c.damaged_offset] ^= 0x5A;
    const std::string path = (dir / (std::string(c.name) + ".pst")).string();
    WriteAll(path, bytes);
    const pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_TRUE(HasNote(r, "AMaps marked not valid")) << r.Text();
    if (*c.expect) {
      EXPECT_TRUE(HasProblem(r, c.expect)) << r.Text();
    } else {
      EXPECT_TRUE(r.ok()) << r.Text();
      EXPECT_EQ(r.messages, 3u) << r.Text();
    }
  }
}

// A file opened for writing with its maps marked not valid takes them from
// the trees and writes them back valid when it closes, though nothing else
// was written.
TEST(PstVerify, maps_marked_not_valid_are_written_back_valid_by_a_writable_open) {
  auto dir = tw_test::ScratchDir();
  const std::string path = Sample(dir);
  WriteAll(path, WithMapsLyingAndMarkedNotValid(ReadAll(path)));
  Ndb::Open(path, true).reset();
  const pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
  EXPECT_TRUE(r.notes.empty()) << r.Text();
  EXPECT_EQ(r.leaked_bytes, 0u) << r.Text();
  EXPECT_EQ(r.messages, 3u) << r.Text();
}

namespace {

// A store as a Save Mailbox run leaves one: mails in the Inbox, tasks in
// Tasks, the file not encoded.
struct MailAndTasks {
  std::string path;
  Nid inbox = 0, tasks = 0;
};
MailAndTasks WriteMailAndTasks(const fs::path& dir) {
  MailAndTasks m{(dir / "clean.pst").string()};
  auto s = PstStore::Create(m.path, u"Mail and tasks");
  m.inbox = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
  m.tasks = s->CreateFolder(s->IpmSubtree(), u"Tasks", u"IPF.Task");
  for (int i = 0; i < 3; ++i) s->AddMessage(m.inbox, MakeMail(u"Mail " + ValueText(i), u"Body", i % 2, 2000));
  for (int i = 0; i < 2; ++i) {
    Message task = MakeMail(u"Task " + ValueText(i), u"To do");
    task.props[tags::kMessageClass] = Utf16(u"IPM.Task");
    s->AddMessage(m.tasks, task);
  }
  return m;
}

// The node B-tree's leaf entry of a node, in the file's bytes: id (8),
// data (8), subnodes (8), parent (4). Null when the tree has no such node.
uint8_t* NodeEntryIn(Bytes& file, Nid nid) {
  uint64_t page_at = Rd64(file.data() + 224);
  for (int depth = 0; depth < 8; ++depth) {
    uint8_t* page = file.data() + page_at;
    const uint8_t count = page[488], entry_size = page[490], level = page[491];
    uint8_t* chosen = nullptr;
    for (int i = 0; i < count && Rd64(page + i * entry_size) <= nid; ++i) chosen = page + i * entry_size;
    if (!chosen) return nullptr;
    if (level == 0) return Rd64(chosen) == nid ? chosen : nullptr;
    page_at = Rd64(chosen + 16);
  }
  return nullptr;
}

// Where in the file the first heap block of a table starts: a node's, or
// one of its subnodes' (the file is not encoded, so its bytes are the
// heap's).
uint64_t FirstHeapBlockAt(const std::string& path, Nid table, Nid subnode = 0) {
  auto ndb = Ndb::Open(path, false);
  NodeEntry node;
  if (!ndb->FindNode(table, node)) return 0;
  Bid data = node.bid_data;
  for (const SubnodeEntry& s : ndb->ReadSubnodes(node.bid_sub))
    if (subnode && s.nid == subnode) data = s.bid_data;
  BlockEntry block;
  return ndb->FindBlock(ndb->DataTreeLeafIds(data).at(0), block) ? block.ib : 0;
}

std::string HexText(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// A heap item of the first heap block, by its id, from the block's page map.
uint8_t* HeapItemIn(uint8_t* block, uint32_t hid) {
  EXPECT_EQ(hid >> 16, 0u) << "the item is not in the first block";
  const uint16_t page_map = Rd16(block);
  return block + Rd16(block + page_map + 4 + 2 * (((hid >> 5) & 0x7FF) - 1));
}

// The table info item of a table's heap: 0x7C, column count, four end
// offsets, row index id at 10, then the columns at 22, 8 bytes each.
uint8_t* TableInfoIn(uint8_t* block) { return HeapItemIn(block, Rd32(block + 4)); }

}  // namespace

// Damage that leaves every checksum right and makes readers lose items:
// the check finds each, so a run neither trusts such a file nor adds to it.
TEST(PstVerify, damage_readers_fail_on_is_found_with_the_checksums_made_right) {
  auto dir = tw_test::ScratchDir();
  const MailAndTasks clean = WriteMailAndTasks(dir);
  ASSERT_TRUE(pst_verify::VerifyFile(clean.path).ok()) << pst_verify::VerifyFile(clean.path).Text();
  const Nid inbox_contents = MakeNid(kNidTypeContentsTable, NidIndexOf(clean.inbox));
  const uint64_t inbox_heap = FirstHeapBlockAt(clean.path, inbox_contents);
  const uint64_t tasks_heap = FirstHeapBlockAt(clean.path, MakeNid(kNidTypeContentsTable, NidIndexOf(clean.tasks)));
  const Nid first_mail = PstStore::Open(clean.path, false)->Messages(clean.inbox).at(0);
  const uint64_t recipients_heap = FirstHeapBlockAt(clean.path, first_mail, kNidSubnodeRecipientTable);
  ASSERT_NE(inbox_heap, 0u);
  ASSERT_NE(tasks_heap, 0u);
  ASSERT_NE(recipients_heap, 0u);
  // The first record of a table's row index: its key no longer the id of
  // the row it names.
  auto change_first_index_key = [](uint64_t heap_at) {
    return [heap_at](Bytes& file) {
      uint8_t* block = file.data() + heap_at;
      const uint8_t* index_header = HeapItemIn(block, Rd32(TableInfoIn(block) + 10));
      ASSERT_EQ(index_header[3], 0) << "the row index is one leaf";
      uint8_t* first_record = HeapItemIn(block, Rd32(index_header + 4));
      Wr32(first_record, Rd32(first_record) + 0x80000);
    };
  };

  auto set_parent = [](Nid nid, Nid parent) {
    return [nid, parent](Bytes& file) {
      uint8_t* entry = NodeEntryIn(file, nid);
      ASSERT_NE(entry, nullptr);
      Wr32(entry + 24, parent);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string expect;
  } cases[] = {
      {"root folder not its own parent", set_parent(kNidRootFolder, 0), "root folder's parent is 0x0, not itself"},
      {"a table its own parent", set_parent(inbox_contents, inbox_contents), "where it has none"},
      {"the store node its own parent", set_parent(kNidMessageStore, kNidMessageStore), "where it has none"},
      // The contents table's descriptor of 0x0E380003 (a 4-byte cell) made
      // of an unknown type, and the next one's type changed too.
      {"a Tasks table's column descriptor",
       [&](Bytes& file) {
         uint8_t* info = TableInfoIn(file.data() + tasks_heap);
         uint8_t* column = info + 22;
         while (column < info + 22 + 8 * info[1] && Rd32(column) != 0x0E380003) column += 8;
         ASSERT_EQ(Rd32(column), 0x0E380003u);
         column[0] = 0x43;
         column[8] -= 1;
       },
       "column 0xe380043 has a cell of 4 bytes, not one of its type"},
      {"an Inbox row index key", change_first_index_key(inbox_heap), "differs from its row's id"},
      {"a mail's recipient table row index key", change_first_index_key(recipients_heap),
       "of message " + HexText(first_mail) + ": row index key"},
      {"the node B-tree emptied",
       [](Bytes& file) {
         uint8_t* root = file.data() + Rd64(file.data() + 224);
         root[488] = 0;   // entries
         root[489] = 15;  // most entries of a leaf
         root[490] = 32;  // entry size of a leaf
         root[491] = 0;   // level
       },
       "required node 0x21 is missing"},
      {"the header's next block id below the ids in use", [](Bytes& file) { Wr64(file.data() + 516, 4); },
       "next block id 0x4 is not above"},
      {"the header's next page id below the pages in use", [](Bytes& file) { Wr64(file.data() + 32, 1); },
       "next page id 0x1 is not above"},
  };
  const Bytes original = ReadAll(clean.path);
  const std::string path = (dir / "damaged.pst").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = original;
    c.damage(damaged);
    tw_fuzz::FixPstChecksums(damaged);
    WriteAll(path, damaged);
    const pst_verify::Report r = pst_verify::VerifyFile(path);
    EXPECT_TRUE(HasProblem(r, c.expect)) << r.Text();
  }
}

// A header whose next block id lies below ids in use (another program's
// fault): the writer hands out ids above every one in use, so the items
// added and those already there all read, in our reader and in others.
TEST(PstVerify, a_writer_never_hands_out_a_block_id_in_use_whatever_the_header_says) {
  auto dir = tw_test::ScratchDir();
  const MailAndTasks store = WriteMailAndTasks(dir);
  Bytes file = ReadAll(store.path);
  Wr64(file.data() + 516, 4);
  tw_fuzz::FixPstChecksums(file);
  WriteAll(store.path, file);
  {
    auto s = PstStore::Open(store.path, true);
    for (int i = 0; i < 4; ++i) s->AddMessage(store.inbox, MakeMail(u"Added " + ValueText(i), u"Later body", 1, 9000));
  }
  const pst_verify::Report r = pst_verify::VerifyFile(store.path);
  EXPECT_TRUE(r.ok()) << r.Text();
  EXPECT_EQ(r.messages, 9u) << r.Text();
  if (HaveReader("pffexport")) {
    EXPECT_EQ(ItemsPffexportFinds(store.path), 9);
  }
  if (!HaveReader("readpst")) GTEST_SKIP() << "readpst not installed: the independent reader's check was skipped";
  // readpst writes the mails, one mailbox file per folder.
  const fs::path out = dir / "readpst";
  fs::create_directories(out);
  ASSERT_EQ(std::system(("readpst -q -o '" + out.string() + "' '" + store.path + "' > /dev/null 2>&1").c_str()), 0);
  const Bytes inbox = ReadAll((out / "Inbox.mbox").string());
  const std::string text(inbox.begin(), inbox.end());
  size_t subjects = 0;
  for (size_t at = 0; (at = text.find("\nSubject: ", at)) != std::string::npos; ++at) ++subjects;
  EXPECT_EQ(subjects, 7u);
}
