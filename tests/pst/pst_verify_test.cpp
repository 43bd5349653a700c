// Our verifier finds the damage it exists to find, and our reader survives
// damaged files without crashing, hanging or reporting success wrongly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/common/other_process.h"
#include "tests/common/testdata.h"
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
    if (touches_what_is_used(damaged)) EXPECT_FALSE(r.ok()) << "round " << round << " passed damage";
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
