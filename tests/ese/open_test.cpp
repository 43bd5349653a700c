// The tolerant open: damaged primary headers read through the backup, a file
// with no valid header opens with zero tables, a file that cannot be opened
// fails; the header rules on synthetic headers; a mutation smoke test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "ese/edb_io_handle_internal.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"

using ese_test::OpenFile;

namespace {

std::filesystem::path EseFile(const std::string& name) { return tw_test::TestDataDir() / "ese" / name; }

struct FileFacts {
  int open_result = 0;
  uint32_t page_size = 0, version = 0, revision = 0, creation_version = 0, creation_revision = 0;
  int tables = 0;
};

// Opens `bytes` through a memory-range access handle.
FileFacts OpenBytes(std::vector<uint8_t>& bytes) {
  FileFacts facts;
  libbfio_handle_t* handle = nullptr;
  EXPECT_EQ(libbfio_memory_range_initialize(&handle, nullptr), 1);
  EXPECT_EQ(libbfio_memory_range_set(handle, bytes.data(), bytes.size(), nullptr), 1);
  edb_file_t* file = nullptr;
  EXPECT_EQ(edb_file_initialize(&file, nullptr), 1);
  facts.open_result = edb_file_open_file_io_handle(file, handle, EDB_OPEN_READ, nullptr);
  edb_file_get_page_size(file, &facts.page_size, nullptr);
  edb_file_get_format_version(file, &facts.version, &facts.revision, nullptr);
  edb_file_get_creation_format_version(file, &facts.creation_version, &facts.creation_revision, nullptr);
  edb_file_get_number_of_tables(file, &facts.tables, nullptr);
  edb_file_free(&file, nullptr);
  libbfio_handle_close(handle, nullptr);
  libbfio_handle_free(&handle, nullptr);
  return facts;
}

// Writes a valid header at `offset`.
void PutHeader(std::vector<uint8_t>& bytes, size_t offset, uint32_t page_size, uint32_t revision,
               uint32_t file_type = 0) {
  std::fill(bytes.begin() + offset, bytes.begin() + offset + 2048, 0);
  ese_test::PutU32(bytes, offset + 4, 0x89abcdefU);
  ese_test::PutU32(bytes, offset + 8, 0x620);
  ese_test::PutU32(bytes, offset + 12, file_type);
  ese_test::PutU32(bytes, offset + 232, revision);
  ese_test::PutU32(bytes, offset + 236, page_size);
  ese_test::PutU32(bytes, offset + 340, 0x620);
  ese_test::PutU32(bytes, offset + 344, revision - 1);
  ese_test::FixHeaderChecksum(bytes, offset);
}

void Damage(std::vector<uint8_t>& bytes, size_t offset) { bytes[offset + 100] ^= 0x5a; }

}  // namespace

TEST(Open, header_rules_on_synthetic_files) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> make;
    uint32_t page_size, revision, creation_revision;
  };
  const std::vector<Case> cases = {
      {"primary 8192 valid, backup damaged: the primary's values",
       [](auto& b) {
         PutHeader(b, 0, 8192, 0x14);
         PutHeader(b, 8192, 8192, 0x30);
         Damage(b, 8192);
       },
       8192, 0x14, 0x13},
      {"primary damaged, backup at 8192: found by the probe, no creation values",
       [](auto& b) {
         PutHeader(b, 0, 8192, 0x14);
         Damage(b, 0);
         PutHeader(b, 8192, 8192, 0x15);
       },
       8192, 0x15, 0},
      {"primary 4096, backup damaged, a header at 8192 stating 16384: the offset is the page size",
       [](auto& b) {
         PutHeader(b, 0, 4096, 0x14);
         PutHeader(b, 8192, 16384, 0x14);
       },
       8192, 0x14, 0x13},
      {"primary 4096, backup damaged, a header at 8192 stating 4096: stays 4096",
       [](auto& b) {
         PutHeader(b, 0, 4096, 0x14);
         PutHeader(b, 8192, 4096, 0x14);
       },
       4096, 0x14, 0x13},
      {"checksum passes but the page size is not a power of two: damage, the backup holds",
       [](auto& b) {
         PutHeader(b, 0, 6000, 0x14);
         PutHeader(b, 4096, 4096, 0x16);
       },
       4096, 0x16, 0},
      {"checksum passes but the page size is too large: damage",
       [](auto& b) { PutHeader(b, 0, 65536, 0x14); }, 0, 0, 0},
      {"signature differs, checksum recomputed: refused",
       [](auto& b) {
         PutHeader(b, 0, 4096, 0x14);
         b[4] = 0xee;
         ese_test::FixHeaderChecksum(b, 0);
       },
       0, 0, 0},
      {"every header damaged: page size 0",
       [](auto& b) {
         PutHeader(b, 0, 4096, 0x14);
         PutHeader(b, 4096, 4096, 0x14);
         Damage(b, 0);
         Damage(b, 4096);
       },
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(4 * 32768, 0);
    c.make(bytes);
    FileFacts facts = OpenBytes(bytes);
    EXPECT_EQ(facts.open_result, 1);
    EXPECT_EQ(facts.page_size, c.page_size);
    EXPECT_EQ(facts.revision, c.revision);
    EXPECT_EQ(facts.creation_revision, c.creation_revision);
    // No catalog page in these files: zero tables either way.
    EXPECT_EQ(facts.tables, 0);
  }
}

TEST(Open, damaged_primary_header_reads_through_the_backup_like_the_original) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  OpenFile original(EseFile("srum-win10-clean.dat"));
  ASSERT_TRUE(original.ok());
  const std::string expected = ese_test::DumpAll(original.get());

  auto path = ese_test::CopyToScratch(EseFile("srum-win10-clean.dat"), "primary.dat");
  auto bytes = ese_test::ReadAll(path);
  bytes[500] ^= 0xff;  // inside the checksummed range
  ese_test::WriteAll(path, bytes);
  OpenFile damaged(path);
  ASSERT_TRUE(damaged.ok());
  uint32_t page_size = 0, version = 0, revision = 0;
  edb_file_get_page_size(damaged.get(), &page_size, nullptr);
  EXPECT_EQ(page_size, 4096u);
  EXPECT_EQ(edb_file_get_creation_format_version(damaged.get(), &version, &revision, nullptr), 1);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(revision, 0u);
  EXPECT_EQ(ese_test::DumpAll(damaged.get()), expected);
}

TEST(Open, both_headers_damaged_opens_with_zero_tables) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  auto path = ese_test::CopyToScratch(EseFile("srum-win10-clean.dat"), "both.dat");
  auto bytes = ese_test::ReadAll(path);
  bytes[4] ^= 0xff;         // primary signature
  bytes[4096 + 600] ^= 0x01;  // backup checksum
  ese_test::WriteAll(path, bytes);
  OpenFile file(path);
  ASSERT_TRUE(file.ok());
  uint32_t page_size = 99;
  int tables = -1;
  EXPECT_EQ(edb_file_get_page_size(file.get(), &page_size, nullptr), 1);
  EXPECT_EQ(page_size, 0u);
  EXPECT_EQ(edb_file_get_number_of_tables(file.get(), &tables, nullptr), 1);
  EXPECT_EQ(tables, 0);
  edb_table_t* table = nullptr;
  EXPECT_EQ(edb_file_get_table(file.get(), 0, &table, nullptr), -1);
  EXPECT_EQ(table, nullptr);
}

TEST(Open, file_type_other_than_database_has_no_tables) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  auto path = ese_test::CopyToScratch(EseFile("srum-win10-clean.dat"), "type.dat");
  auto bytes = ese_test::ReadAll(path);
  for (size_t offset : {size_t{0}, size_t{4096}}) {
    ese_test::PutU32(bytes, offset + 12, 1);
    ese_test::FixHeaderChecksum(bytes, offset);
  }
  ese_test::WriteAll(path, bytes);
  OpenFile file(path);
  ASSERT_TRUE(file.ok());
  int tables = -1;
  edb_file_get_number_of_tables(file.get(), &tables, nullptr);
  EXPECT_EQ(tables, 0);
}

TEST(Open, refusals_of_open_and_close) {
  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  EXPECT_EQ(edb_file_initialize(&file, nullptr), -1);  // non-empty out-pointer
  EXPECT_EQ(edb_file_close(file, nullptr), -1);         // not open
  auto missing = tw_test::ScratchDir() / "missing.edb";
  EXPECT_EQ(edb_file_open(file, missing.string().c_str(), EDB_OPEN_READ, nullptr), -1);
  EXPECT_EQ(edb_file_open(file, static_cast<const char*>(nullptr), EDB_OPEN_READ, nullptr), -1);
  EXPECT_EQ(edb_file_open(file, tw_test::ScratchDir().string().c_str(), EDB_OPEN_READ, nullptr), -1);  // a folder
  if (!tw_test::TestDataDir().empty()) {
    const std::string real = EseFile("srum-win10-clean.dat").string();
    for (int flags : {0, 2, 3}) EXPECT_EQ(edb_file_open(file, real.c_str(), flags, nullptr), -1) << flags;
    ASSERT_EQ(edb_file_open(file, real.c_str(), EDB_OPEN_READ, nullptr), 1);
    EXPECT_EQ(edb_file_open(file, real.c_str(), EDB_OPEN_READ, nullptr), -1);  // opened once
    EXPECT_EQ(edb_file_close(file, nullptr), 0);
  }
  EXPECT_EQ(edb_file_free(&file, nullptr), 1);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(edb_file_free(&file, nullptr), 1);
}

TEST(Open, short_and_empty_files_open_without_tables) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  const auto original = ese_test::ReadAll(EseFile("srum-win10-clean.dat"));
  // Cut at: nothing, inside the header, after the headers, inside the
  // catalog root page, and halfway.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{8192}, size_t{4 * 4096 + 100}, original.size() / 2}) {
    SCOPED_TRACE(size);
    auto path = tw_test::ScratchDir() / "cut.dat";
    ese_test::WriteAll(path, std::vector<uint8_t>(original.begin(), original.begin() + size));
    OpenFile file(path);
    ASSERT_TRUE(file.ok());
    ese_test::DumpAll(file.get());  // reads what is left; no crash
  }
}

// Flips bytes of the page area (deterministically) and reads everything: no
// crash, no hang, and the undamaged headers still give the page size.
TEST(Open, mutated_pages_never_crash_or_hang) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  const auto original = ese_test::ReadAll(EseFile("srum-win10-clean.dat"));
  std::mt19937 random(1234);
  for (int round = 0; round < 24; round++) {
    SCOPED_TRACE(round);
    auto bytes = original;
    // Half the rounds hit the catalog and first table pages hard, the others
    // anywhere in the page area.
    const size_t area_start = 2 * 4096;
    const size_t area_size = round % 2 ? bytes.size() - area_start : 16 * 4096;
    for (int flip = 0; flip < 64; flip++)
      bytes[area_start + random() % area_size] ^= static_cast<uint8_t>(1u << (random() % 8));
    auto path = tw_test::ScratchDir() / "mutated.dat";
    ese_test::WriteAll(path, bytes);
    OpenFile file(path);
    ASSERT_TRUE(file.ok());
    uint32_t page_size = 0;
    edb_file_get_page_size(file.get(), &page_size, nullptr);
    EXPECT_EQ(page_size, 4096u);
    ese_test::DumpAll(file.get());
  }
}

// A primary header stating 8192 in data of 8737 bytes: the backup-header
// read must not ask a memory-range handle for bytes past its end, which
// that handle copies without a check.
TEST(Open, memory_range_shorter_than_a_header_read_is_never_read_past_its_end) {
  std::vector<uint8_t> bytes(8737, 0);
  PutHeader(bytes, 0, 8192, 0x14);
  FileFacts facts = OpenBytes(bytes);
  EXPECT_EQ(facts.open_result, 1);
  EXPECT_EQ(facts.page_size, 8192u);
  EXPECT_EQ(facts.tables, 0);
}

// Only a regular file, or a link to one, is opened. A FIFO used to block the
// open inside the file library until a writer came; here a writer comes as
// soon as the FIFO has a reader, so a reader that opens it reads an empty
// "database" and the test fails instead of hanging.
TEST(Open, paths_that_are_not_regular_files_are_refused_before_opening) {
  const auto dir = tw_test::ScratchDir();
  const auto fifo = dir / "pipe.edb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails while there is no reader
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  EXPECT_EQ(edb_file_open(file, fifo.string().c_str(), EDB_OPEN_READ, nullptr), -1) << "a FIFO";
  const auto link_to_fifo = dir / "link-to-pipe.edb";
  std::filesystem::create_symlink(fifo, link_to_fifo);
  EXPECT_EQ(edb_file_open(file, link_to_fifo.string().c_str(), EDB_OPEN_READ, nullptr), -1) << "a link to a FIFO";
  done = true;
  writer.join();
  EXPECT_EQ(edb_file_open(file, "/dev/null", EDB_OPEN_READ, nullptr), -1) << "a device";
  EXPECT_EQ(edb_file_open(file, dir.string().c_str(), EDB_OPEN_READ, nullptr), -1) << "a folder";

  // A link to a regular file opens like the file.
  std::vector<uint8_t> bytes(4 * 4096, 0);
  PutHeader(bytes, 0, 4096, 0x14);
  PutHeader(bytes, 4096, 4096, 0x14);
  const auto regular = dir / "plain.edb";
  ese_test::WriteAll(regular, bytes);
  const auto link = dir / "link.edb";
  std::filesystem::create_symlink(regular, link);
  EXPECT_EQ(edb_file_open(file, link.string().c_str(), EDB_OPEN_READ, nullptr), 1);
  uint32_t page_size = 0;
  edb_file_get_page_size(file, &page_size, nullptr);
  EXPECT_EQ(page_size, 4096u);
  edb_file_free(&file, nullptr);
}

// The reader reads through its own clone of the access handle. When that
// clone cannot be opened (here: the file was removed after the caller opened
// its handle), nothing can be read: the open fails rather than show an empty
// database, and the file stays closed.
TEST(Open, handle_that_cannot_be_cloned_fails_the_open) {
  std::vector<uint8_t> bytes(4 * 4096, 0);
  PutHeader(bytes, 0, 4096, 0x14);
  PutHeader(bytes, 4096, 4096, 0x14);
  const auto path = tw_test::ScratchDir() / "removed.edb";
  ese_test::WriteAll(path, bytes);
  libbfio_handle_t* handle = nullptr;
  ASSERT_EQ(libbfio_file_initialize(&handle, nullptr), 1);
  const std::string name = path.string();
  ASSERT_EQ(libbfio_file_set_name(handle, name.c_str(), name.size(), nullptr), 1);
  ASSERT_EQ(libbfio_handle_open(handle, LIBBFIO_OPEN_READ, nullptr), 1);
  std::filesystem::remove(path);

  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  EXPECT_EQ(edb_file_open_file_io_handle(file, handle, EDB_OPEN_READ, nullptr), -1);
  EXPECT_EQ(edb_file_close(file, nullptr), -1);  // not open
  EXPECT_EQ(libbfio_handle_is_open(handle, nullptr), 1) << "the caller's handle is left as it was";
  edb_file_free(&file, nullptr);
  libbfio_handle_close(handle, nullptr);
  libbfio_handle_free(&handle, nullptr);
}
