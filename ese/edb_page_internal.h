// Inside the ESE reader: one page (header, tags, values), the page cache
// bounded in bytes, and the page source that serves pages of one file to
// every tree of it. Pages are immutable once read and handed out as shared
// pointers, so a page stays valid for as long as a reader holds it, whatever
// the cache does meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ese/edb_byte_view.h"
#include "ese/edb_damage_internal.h"
#include "ese/edb_error.h"
#include "ese/edb_io_handle_internal.h"

// Page flags the reader tests.
constexpr uint32_t EDB_PAGE_FLAG_IS_ROOT = 0x0001;
constexpr uint32_t EDB_PAGE_FLAG_IS_LEAF = 0x0002;
constexpr uint32_t EDB_PAGE_FLAG_IS_PARENT = 0x0004;
constexpr uint32_t EDB_PAGE_FLAG_IS_EMPTY = 0x0008;
constexpr uint32_t EDB_PAGE_FLAG_IS_SPACE_TREE = 0x0020;
constexpr uint32_t EDB_PAGE_FLAG_IS_INDEX = 0x0040;
constexpr uint32_t EDB_PAGE_FLAG_IS_LONG_VALUE = 0x0080;
// The page carries the newer checksum (over the page and its number), which
// the reader does not compute; pages without it carry the XOR-32 checksum.
constexpr uint32_t EDB_PAGE_FLAG_NEW_CHECKSUM = 0x2000;
// Flags a tree page may carry; any other bit makes its nodes unreadable.
// 0x10000 is set on the tree pages of current database engines.
constexpr uint32_t EDB_PAGE_FLAGS_ALLOWED = 0xecc7 | 0x10000;

// Page value flags.
constexpr uint8_t EDB_PAGE_VALUE_FLAG_IS_DEFUNCT = 0x02;
constexpr uint8_t EDB_PAGE_VALUE_FLAG_HAS_COMMON_KEY_SIZE = 0x04;

// One value of a page: where its bytes lie in the page and its flags.
struct edb_page_value_t {
  uint16_t offset = 0;  // from the start of the page
  uint16_t size = 0;
  uint8_t flags = 0;
  bool damaged = false;  // the tag reaches past the page: the value is unreadable
};

struct edb_page_t {
  uint32_t page_number = 0;
  uint32_t previous_page_number = 0;
  uint32_t next_page_number = 0;
  uint32_t father_data_page_object_identifier = 0;
  uint32_t flags = 0;
  int64_t offset = 0;  // file offset of the page
  // A page without EDB_PAGE_FLAG_NEW_CHECKSUM whose stored XOR-32 checksum
  // disagrees with its bytes. The page is read all the same; its trees
  // count it as damage.
  bool checksum_mismatch = false;
  std::vector<uint8_t> data;
  std::vector<edb_page_value_t> values;

  // The bytes of value `index`; false for an index outside the values or a
  // damaged value.
  bool GetValue(size_t index, edb::ByteView* out, uint8_t* flags = nullptr) const;
};

// Reads the page at `file_offset` (page n lies at (n + 1) × page size) and
// decodes its tags. -1 for a short read or a tag array that does not fit.
int edb_page_read(edb_page_t* page, const edb_io_handle_t& io_handle, edb::FileReader& reader,
                  int64_t file_offset, edb_error_t** error);

// Decodes header and tags of page bytes already in `page->data`, and
// compares the XOR-32 checksum of a page that carries it (before large pages
// have the flags in their values cleared).
int edb_page_decode(edb_page_t* page, const edb_io_handle_t& io_handle, edb_error_t** error);

// Takes the page at `file_offset` from `bytes` (one page size of them,
// already read) into a page object used before or not, as edb_page_reread
// does. 1, or -1.
int edb_page_take_bytes(edb_page_t* page, const edb_io_handle_t& io_handle, const uint8_t* bytes, int64_t file_offset,
                        edb_error_t** error);

// edb_page_read for a page object used before: every field is replaced, and
// `page->data` keeps its allocation (no fresh, zero-filled buffer per page).
// 1, or -1 (the page then holds nothing readable).
int edb_page_reread(edb_page_t* page, const edb_io_handle_t& io_handle, edb::FileReader& reader,
                    int64_t file_offset, edb_error_t** error);

namespace edb {

using PagePtr = std::shared_ptr<const edb_page_t>;

// Page objects whose last holder let go, kept for the next pages read so
// that reading a page allocates nothing. A page goes back to the pool only
// from the deleter of its shared pointer, that is once nobody can see it any
// more. Bounded: pages beyond kMaximumSpares are freed. Thread-safe.
class PagePool : public std::enable_shared_from_this<PagePool> {
 public:
  static constexpr size_t kMaximumSpares = 32;
  ~PagePool();
  // A page to read into (its fields are reset, its buffers kept), owned by
  // a pointer that hands it back here. nullptr when out of memory.
  std::shared_ptr<edb_page_t> Take();

 private:
  void Give(edb_page_t* page);
  std::mutex mutex_;
  std::vector<edb_page_t*> spares_;
};

// Pages kept for reuse, bounded in bytes. Thread-safe.
//
// Scan-resistant: a page read for the first time enters a small first-in,
// first-out probation part (an eighth of the budget); hits there do not move
// it. A page read again soon after it left probation is one that is used
// again and again: it goes to the protected part, least-recently-used, with
// the rest of the budget. Reading a large file from end to end (long values,
// record leaves read once) so cycles through a few MiB instead of pushing
// the pages that are used often out of the cache, and keeps the memory it
// touches small.
class PageCache {
 public:
  explicit PageCache(size_t maximum_bytes);
  PagePtr Get(uint32_t page_number);
  void Put(uint32_t page_number, PagePtr page);
  size_t bytes_held() const;

 private:
  struct Entry {
    uint32_t page_number;
    size_t bytes;  // the page's size, kept here so that evicting does not touch the page
    PagePtr page;
  };
  using EntryList = std::list<Entry>;
  struct Place {
    EntryList::iterator entry;
    bool is_protected;
  };
  using Index = std::unordered_map<uint32_t, Place>;
  // Size of the table of page numbers lately evicted from probation.
  static constexpr size_t kEvictedSlots = 4096;

  mutable std::mutex mutex_;
  size_t maximum_bytes_;
  size_t probation_budget_;
  size_t probation_bytes_ = 0;
  size_t protected_bytes_ = 0;
  EntryList probation_;  // newest first
  EntryList protected_;  // most recent first
  Index index_;
  // Page numbers evicted from probation, by page number modulo the size
  // (0: none); a page found here when it is put again is protected.
  std::vector<uint32_t> evicted_;
};

// Default byte budget of a file's page cache, whatever the page size.
constexpr size_t kPageCacheBytes = 32u * 1024u * 1024u;

// The pages of one file: header values, reader and cache together. Shared
// by the file and everything made from it.
class PageSource {
  static uint64_t NextSourceId();

 public:
  PageSource(const edb_io_handle_t& io_handle, std::shared_ptr<FileReader> reader,
             size_t cache_bytes = kPageCacheBytes)
      : io_(io_handle),
        reader_(std::move(reader)),
        cache_(cache_bytes),
        pool_(std::make_shared<PagePool>()),
        source_id_(NextSourceId()) {}

  // Page `page_number` (1 to last_page_number), from the cache or the file;
  // nullptr when it cannot be read. Pages asked for in file order are read a
  // few at a time (one system call for kReadAheadBytes) into the cache.
  // Hot path: the last few pages this thread was given are kept aside and
  // given again without the cache's lock (reading a record or a long-value
  // segment asks for one page several times in a row); pages never change
  // once read, so this gives what the cache would.
  PagePtr GetPage(uint32_t page_number);
  static constexpr size_t kReadAheadBytes = 128u * 1024u;
  const edb_io_handle_t& io() const { return io_; }
  FileReader* reader() const { return reader_.get(); }
  const PageCache& cache() const { return cache_; }
  // The damage the trees of this file met, per table.
  DamageLog& damage() { return damage_; }

 private:
  edb_io_handle_t io_;
  std::shared_ptr<FileReader> reader_;
  // Reads `count` pages from `page_number` on with one read, caches those
  // that decode and returns the first; nullptr when it cannot be had so.
  PagePtr ReadAhead(uint32_t page_number, uint32_t count);

  PagePtr GetPageFromCacheOrFile(uint32_t page_number);

  PageCache cache_;
  DamageLog damage_;
  std::shared_ptr<PagePool> pool_;
  // The last page read from the file, to see reads in file order.
  std::atomic<uint32_t> last_page_read_{0};
  // Tells this source from every other one, also from one made later at the
  // same address (for the per-thread memo of GetPage).
  const uint64_t source_id_;
};

}  // namespace edb
