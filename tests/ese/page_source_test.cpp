// The page source under load: pages read in and out of file order come from
// the right place in the file (reads skip the seek when they follow on, and
// pages in file order are read several at once), a damaged page fails alone,
// page objects reused for later reads are never the ones a reader still
// holds, also with several threads reading through a cache of a few pages;
// the cache keeps pages in use through a long scan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libbfio.h>

#include "ese/edb_page_internal.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"

namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPages = 200;

// A file of kPages tag-less pages after the two header pages; page n holds
// n at offset 24 (its owning object) and the byte n & 0xff everywhere past
// its header.
// `damaged`, when not 0, is a page whose tag count cannot fit.
std::filesystem::path WriteNumberedPages(uint32_t damaged = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kPages + 2) * kPageSize, 0);
  for (uint32_t n = 1; n <= kPages; ++n) {
    const size_t start = static_cast<size_t>(n + 1) * kPageSize;
    std::memset(&bytes[start + 40], static_cast<int>(n & 0xff), kPageSize - 40);
    ese_test::PutU32(bytes, start + 24, n);
    bytes[start + 34] = n == damaged ? 0xff : 0;  // no tags, or far too many
    bytes[start + 35] = n == damaged ? 0xff : 0;
  }
  const auto path = tw_test::ScratchDir() / ("numbered-pages-" + std::to_string(damaged) + ".bin");
  ese_test::WriteAll(path, bytes);
  return path;
}

std::shared_ptr<edb::PageSource> OpenPages(const std::filesystem::path& path, size_t cache_bytes) {
  libbfio_handle_t* handle = nullptr;
  libbfio_error_t* error = nullptr;
  const std::string name = path.string();
  if (libbfio_file_initialize(&handle, &error) != 1 ||
      libbfio_file_set_name(handle, name.c_str(), name.size(), &error) != 1 ||
      libbfio_handle_open(handle, LIBBFIO_OPEN_READ, &error) != 1) {
    libbfio_error_free(&error);
    libbfio_handle_free(&handle, nullptr);
    return nullptr;
  }
  auto reader = edb::FileReader::CloneFrom(handle);
  libbfio_handle_close(handle, nullptr);
  libbfio_handle_free(&handle, nullptr);
  if (!reader) return nullptr;
  edb_io_handle_t io;
  io.format_version = 0x620;
  io.format_revision = 0x14;
  io.page_size = kPageSize;
  edb_io_handle_set_pages_data_range(&io, reader->size(), nullptr);
  return std::make_shared<edb::PageSource>(io, reader, cache_bytes);
}

// Whether `page` is page `n`, whole.
bool IsPage(const edb::PagePtr& page, uint32_t n) {
  if (!page || page->page_number != n || page->father_data_page_object_identifier != n ||
      page->data.size() != kPageSize)
    return false;
  for (size_t i = 40; i < kPageSize; ++i)
    if (page->data[i] != static_cast<uint8_t>(n & 0xff)) return false;
  return true;
}

}  // namespace

TEST(PageSource, pages_read_in_any_order_come_from_their_own_offset) {
  auto pages = OpenPages(WriteNumberedPages(), 4 * kPageSize);
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->io().last_page_number, kPages);
  // In file order (no seeks), backwards, jumping, and again after eviction.
  const std::vector<uint32_t> order = {1, 2, 3, 4, 5, 200, 199, 7, 8, 6, 1, 2, 100, 101, 50, 3};
  for (uint32_t n : order) EXPECT_TRUE(IsPage(pages->GetPage(n), n)) << "page " << n;
  EXPECT_EQ(pages->GetPage(0), nullptr);
  EXPECT_EQ(pages->GetPage(kPages + 1), nullptr);
  EXPECT_TRUE(IsPage(pages->GetPage(kPages), kPages));
}

TEST(PageSource, a_damaged_page_read_with_its_neighbours_fails_alone) {
  for (size_t cache_bytes : {size_t{4} * kPageSize, size_t{1} << 20}) {
    auto pages = OpenPages(WriteNumberedPages(150), cache_bytes);
    ASSERT_NE(pages, nullptr);
    // In file order, read with the pages before it, and asked for alone.
    for (uint32_t n = 1; n <= kPages; ++n) {
      if (n == 150) {
        EXPECT_EQ(pages->GetPage(n), nullptr);
      } else {
        EXPECT_TRUE(IsPage(pages->GetPage(n), n)) << "page " << n;
      }
    }
    EXPECT_EQ(pages->GetPage(150), nullptr);
    EXPECT_TRUE(IsPage(pages->GetPage(149), 149));
    EXPECT_EQ(pages->GetPage(150), nullptr);
    EXPECT_TRUE(IsPage(pages->GetPage(151), 151));
  }
}

TEST(PageSource, a_held_page_is_never_reused_for_another) {
  auto pages = OpenPages(WriteNumberedPages(), 2 * kPageSize);
  ASSERT_NE(pages, nullptr);
  // Held pages leave the cache long before they are let go of.
  std::vector<edb::PagePtr> held;
  for (uint32_t n = 1; n <= kPages; n += 3) held.push_back(pages->GetPage(n));
  for (uint32_t n = 1; n <= kPages; ++n) ASSERT_TRUE(IsPage(pages->GetPage(n), n));
  for (size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(IsPage(held[i], static_cast<uint32_t>(1 + 3 * i)));
  // Pages let go of are read into again, and stay right.
  held.clear();
  for (uint32_t n = kPages; n >= 1; --n) ASSERT_TRUE(IsPage(pages->GetPage(n), n));
  // Pages may outlive their source.
  edb::PagePtr survivor = pages->GetPage(77);
  pages.reset();
  EXPECT_TRUE(IsPage(survivor, 77));
}

TEST(PageSource, threads_reading_through_a_small_cache_see_whole_pages) {
  auto pages = OpenPages(WriteNumberedPages(), 8 * kPageSize);
  ASSERT_NE(pages, nullptr);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pages, &wrong, t] {
      std::mt19937 random(static_cast<unsigned>(t + 1));
      std::vector<std::pair<uint32_t, edb::PagePtr>> held(5);
      for (int i = 0; i < 1500; ++i) {
        // Half in file order, half anywhere; a few pages held a while.
        const uint32_t n = (i % 2 == 0) ? static_cast<uint32_t>(1 + (i / 2 + 37 * t) % kPages)
                                        : static_cast<uint32_t>(1 + random() % kPages);
        edb::PagePtr page = pages->GetPage(n);
        if (!IsPage(page, n)) ++wrong[t];
        auto& slot = held[static_cast<size_t>(i) % held.size()];
        if (slot.second && !IsPage(slot.second, slot.first)) ++wrong[t];
        slot = {n, std::move(page)};
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(PageCache, a_page_used_again_survives_a_long_scan_within_the_budget) {
  constexpr size_t kBudget = 256 * 1024;  // 64 pages of 4 KiB, 8 of them probation
  edb::PageCache cache(kBudget);
  auto make = [](uint32_t n) {
    auto page = std::make_shared<edb_page_t>();
    page->data.assign(kPageSize, static_cast<uint8_t>(n));
    page->page_number = n;
    return page;
  };
  // Page 1 is read, pushed out by newer pages, and read again: it is in use.
  cache.Put(1, make(1));
  for (uint32_t n = 1000; n < 1020; ++n) cache.Put(n, make(n));
  EXPECT_EQ(cache.Get(1), nullptr);
  cache.Put(1, make(1));
  // A scan many times the budget, with page 1 asked for less often than a
  // plain least-recently-used cache of this budget would keep it.
  for (uint32_t n = 2000; n < 4000; ++n) {
    cache.Put(n, make(n));
    if (n % 100 == 0) {
      EXPECT_NE(cache.Get(1), nullptr) << "after page " << n;
    }
    EXPECT_LE(cache.bytes_held(), kBudget);
  }
  // The scan's newest pages are there, its old ones are not.
  EXPECT_NE(cache.Get(3999), nullptr);
  EXPECT_EQ(cache.Get(2000), nullptr);
}
