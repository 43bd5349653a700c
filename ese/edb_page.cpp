// One page of an ESE database: header, tags and values; the page cache and
// the page source. A page is refused only for its structure; the XOR-32
// checksum of a page that carries one is compared and a mismatch marked on
// the page (its trees count it as damage and read it all the same). Never
// writes to the file.
//
// Page header (u32/u16 little-endian; 40 bytes, 80 on large pages):
//   offset  size  meaning
//        0     4  checksum: on pages without flag 0x2000 the XOR-32 of bytes
//                 4 to the end, started from 0x89abcdef (as the file
//                 header's); pages with 0x2000 carry a newer checksum,
//                 not computed here
//       16     4  previous page number
//       20     4  next page number
//       24     4  father data page object identifier (the owning tree)
//       34     2  number of tags (values)
//       36     4  page flags
//
// Tags: 4 bytes per value, stored backwards from the end of the page. Tag i
// is the u16 size word at page end − 4i − 4 and the u16 offset word at page
// end − 4i − 2. Small pages: offset = word & 0x1fff (from the end of the
// header), flags = offset word >> 13, size = size word & 0x1fff (the bits
// above the mask are stray and ignored). Large pages: offset and size masked
// with 0x7fff; the flags are the top 3 bits of the value's first u16 and are
// cleared in the page bytes.
#include "ese/edb_page_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

constexpr size_t kSmallPageHeaderSize = 40;
constexpr size_t kLargePageHeaderSize = 80;

}  // namespace

bool edb_page_t::GetValue(size_t index, edb::ByteView* out, uint8_t* value_flags) const {
  if (index >= values.size() || values[index].damaged) return false;
  const edb_page_value_t& value = values[index];
  edb::ByteView page(data.data(), data.size());
  if (!page.Sub(value.offset, value.size, out)) return false;
  if (value_flags) *value_flags = value.flags;
  return true;
}

int edb_page_decode(edb_page_t* page, const edb_io_handle_t& io_handle, edb_error_t** /*error*/) {
  if (page == nullptr) return -1;
  const bool large_pages = edb_io_handle_has_large_pages(io_handle);
  const size_t header_size = large_pages ? kLargePageHeaderSize : kSmallPageHeaderSize;
  edb::ByteView view(page->data.data(), page->data.size());
  uint16_t number_of_tags = 0;
  if (page->data.size() < header_size || !view.ReadU32(16, &page->previous_page_number) ||
      !view.ReadU32(20, &page->next_page_number) ||
      !view.ReadU32(24, &page->father_data_page_object_identifier) || !view.ReadU16(34, &number_of_tags) ||
      !view.ReadU32(36, &page->flags))
    return -1;
  page->values.clear();
  page->checksum_mismatch = false;
  if (!(page->flags & EDB_PAGE_FLAG_NEW_CHECKSUM)) {
    uint32_t stored_checksum = 0, checksum = 0;
    view.ReadU32(0, &stored_checksum);
    edb_checksum_calculate_little_endian_xor32(&checksum, page->data.data() + 4, page->data.size() - 4,
                                               EDB_FILE_SIGNATURE, nullptr);
    page->checksum_mismatch = checksum != stored_checksum;
  }
  if (number_of_tags == 0) return 1;

  // The tag array must fit between the header and the end of the page.
  const size_t page_size = page->data.size();
  const size_t tags_size = 4 * static_cast<size_t>(number_of_tags);
  if (tags_size > page_size - header_size) return -1;

  const uint16_t offset_mask = large_pages ? 0x7fff : 0x1fff;
  const size_t values_end = page_size - tags_size;  // values may not reach into the tags
  page->values.resize(number_of_tags);
  for (size_t tag_index = 0; tag_index < number_of_tags; tag_index++) {
    uint16_t size_word = 0, offset_word = 0;
    view.ReadU16(page_size - 4 * tag_index - 4, &size_word);
    view.ReadU16(page_size - 4 * tag_index - 2, &offset_word);
    edb_page_value_t& value = page->values[tag_index];
    const size_t offset = header_size + (offset_word & offset_mask);
    const size_t size = size_word & offset_mask;
    value.flags = large_pages ? 0 : static_cast<uint8_t>(offset_word >> 13);
    if (offset > values_end || size > values_end - offset) {
      // Reaches past the page's value area: unreadable, the other values of
      // the page stay readable.
      value.damaged = true;
      continue;
    }
    value.offset = static_cast<uint16_t>(offset);
    value.size = static_cast<uint16_t>(size);
    if (large_pages && size >= 2) {
      value.flags = static_cast<uint8_t>(page->data[offset + 1] >> 5);
      page->data[offset + 1] &= 0x1f;
    }
  }
  return 1;
}

namespace {

// Every field of a page object set for the page at `file_offset`, its data
// one page size long (kept allocation: no reallocation, no zero fill when the
// object held a page of this size before).
void ResetPage(edb_page_t* page, const edb_io_handle_t& io_handle, int64_t file_offset) {
  page->page_number = static_cast<uint32_t>((file_offset - io_handle.page_size) / io_handle.page_size);
  page->offset = file_offset;
  page->previous_page_number = 0;
  page->next_page_number = 0;
  page->father_data_page_object_identifier = 0;
  page->flags = 0;
  page->checksum_mismatch = false;
  page->values.clear();
  page->data.resize(io_handle.page_size);
}

}  // namespace

int edb_page_reread(edb_page_t* page, const edb_io_handle_t& io_handle, edb::FileReader& reader, int64_t file_offset,
                    edb_error_t** error) {
  if (page == nullptr || io_handle.page_size == 0 || file_offset < 0) return -1;
  ResetPage(page, io_handle, file_offset);
  // Every byte is overwritten by the read, or the page fails.
  int64_t read_count = reader.ReadAt(file_offset, page->data.data(), page->data.size());
  if (read_count != static_cast<int64_t>(page->data.size()) || edb_page_decode(page, io_handle, error) != 1) {
    page->data.clear();
    page->values.clear();
    return -1;
  }
  return 1;
}

int edb_page_take_bytes(edb_page_t* page, const edb_io_handle_t& io_handle, const uint8_t* bytes, int64_t file_offset,
                        edb_error_t** error) {
  if (page == nullptr || bytes == nullptr || io_handle.page_size == 0 || file_offset < 0) return -1;
  ResetPage(page, io_handle, file_offset);
  std::memcpy(page->data.data(), bytes, page->data.size());
  if (edb_page_decode(page, io_handle, error) != 1) {
    page->data.clear();
    page->values.clear();
    return -1;
  }
  return 1;
}

int edb_page_read(edb_page_t* page, const edb_io_handle_t& io_handle, edb::FileReader& reader, int64_t file_offset,
                  edb_error_t** error) {
  if (page == nullptr || !page->data.empty() || io_handle.page_size == 0 || file_offset < 0) return -1;
  return edb_page_reread(page, io_handle, reader, file_offset, error);
}

namespace edb {

PageCache::PageCache(size_t maximum_bytes)
    : maximum_bytes_(maximum_bytes), probation_budget_(maximum_bytes / 8), evicted_(kEvictedSlots, 0) {}

PagePtr PageCache::Get(uint32_t page_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(page_number);
  if (found == index_.end()) return nullptr;
  if (found->second.is_protected) protected_.splice(protected_.begin(), protected_, found->second.entry);
  return found->second.entry->page;
}

void PageCache::Put(uint32_t page_number, PagePtr page) {
  if (!page) return;
  const size_t page_bytes = page->data.size();
  // Pages let go of here are released after the lock (their deleter may
  // hand them to the page pool).
  PagePtr released;
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.find(page_number) != index_.end()) return;
  uint32_t& evicted_slot = evicted_[page_number % kEvictedSlots];
  const bool is_protected = evicted_slot == page_number;
  if (is_protected) evicted_slot = 0;
  EntryList& list = is_protected ? protected_ : probation_;
  size_t& list_bytes = is_protected ? protected_bytes_ : probation_bytes_;
  const size_t budget = is_protected ? maximum_bytes_ - probation_budget_ : probation_budget_;

  // Make room in the page's part first, keeping at least the new page
  // whatever the budget. The list and map nodes of the last page evicted
  // carry the new page, so a full cache allocates nothing per page.
  EntryList spare_entry;
  Index::node_type spare_index;
  while (!list.empty() && list_bytes + page_bytes > budget) {
    auto oldest = std::prev(list.end());
    list_bytes -= oldest->bytes;
    if (!is_protected) evicted_[oldest->page_number % kEvictedSlots] = oldest->page_number;
    spare_index = index_.extract(oldest->page_number);
    released = std::move(oldest->page);
    spare_entry.clear();
    spare_entry.splice(spare_entry.begin(), list, oldest);
  }
  if (spare_entry.empty()) {
    list.push_front(Entry{page_number, page_bytes, std::move(page)});
  } else {
    spare_entry.front().page_number = page_number;
    spare_entry.front().bytes = page_bytes;
    spare_entry.front().page = std::move(page);
    list.splice(list.begin(), spare_entry);
  }
  if (spare_index.empty()) {
    index_.emplace(page_number, Place{list.begin(), is_protected});
  } else {
    spare_index.key() = page_number;
    spare_index.mapped() = Place{list.begin(), is_protected};
    index_.insert(std::move(spare_index));
  }
  list_bytes += page_bytes;
}

size_t PageCache::bytes_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probation_bytes_ + protected_bytes_;
}

PagePool::~PagePool() {
  for (edb_page_t* page : spares_) delete page;
}

void PagePool::Give(edb_page_t* page) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.size() < kMaximumSpares) {
      spares_.push_back(page);
      return;
    }
  }
  delete page;
}

std::shared_ptr<edb_page_t> PagePool::Take() {
  edb_page_t* page = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spares_.empty()) {
      page = spares_.back();
      spares_.pop_back();
    }
  }
  if (page == nullptr) {
    page = new (std::nothrow) edb_page_t();
    if (page == nullptr) return nullptr;
  }
  // The deleter keeps the pool alive for as long as one of its pages is.
  std::shared_ptr<PagePool> pool = shared_from_this();
  try {
    return std::shared_ptr<edb_page_t>(page, [pool](edb_page_t* released) { pool->Give(released); });
  } catch (const std::bad_alloc&) {
    return nullptr;  // the constructor has already handed the page back
  }
}

PagePtr PageSource::ReadAhead(uint32_t page_number, uint32_t count) {
  const size_t page_size = io_.page_size;
  thread_local std::vector<uint8_t> buffer;  // this thread's read-ahead bytes
  if (buffer.size() < static_cast<size_t>(count) * page_size) buffer.resize(static_cast<size_t>(count) * page_size);
  const int64_t file_offset = (static_cast<int64_t>(page_number) + 1) * io_.page_size;
  const int64_t read_count = reader_->ReadAt(file_offset, buffer.data(), static_cast<size_t>(count) * page_size);
  if (read_count < static_cast<int64_t>(page_size)) return nullptr;
  const uint32_t pages_read = static_cast<uint32_t>(static_cast<uint64_t>(read_count) / page_size);
  PagePtr first;
  for (uint32_t i = 0; i < pages_read; ++i) {
    std::shared_ptr<edb_page_t> page = pool_->Take();
    if (!page) break;
    if (edb_page_take_bytes(page.get(), io_, buffer.data() + static_cast<size_t>(i) * page_size,
                            file_offset + static_cast<int64_t>(i) * io_.page_size, nullptr) != 1) {
      // A page that does not decode is not cached; asked for, it fails then.
      if (i == 0) return nullptr;
      continue;
    }
    if (i == 0) first = page;
    cache_.Put(page_number + i, std::move(page));
  }
  if (first) last_page_read_.store(page_number + pages_read - 1, std::memory_order_relaxed);
  return first;
}

uint64_t PageSource::NextSourceId() {
  static std::atomic<uint64_t> next_id{1};
  return next_id.fetch_add(1, std::memory_order_relaxed);
}

PagePtr PageSource::GetPage(uint32_t page_number) {
  if (page_number == 0 || page_number > io_.last_page_number || io_.page_size == 0 || !reader_) return nullptr;
  struct Remembered {
    uint64_t source_id = 0;
    uint32_t page_number = 0;
    PagePtr page;
  };
  // The pages this thread was given last, newest first. Held pages stay
  // valid (and unchanged) whatever the cache does; at most kRemembered
  // pages per thread are kept alive this way.
  constexpr size_t kRemembered = 4;
  thread_local std::array<Remembered, kRemembered> remembered;
  for (size_t i = 0; i < kRemembered; ++i) {
    if (remembered[i].source_id == source_id_ && remembered[i].page_number == page_number && remembered[i].page) {
      PagePtr page = remembered[i].page;
      if (i > 0) std::rotate(remembered.begin(), remembered.begin() + i, remembered.begin() + i + 1);
      return page;
    }
  }
  PagePtr page = GetPageFromCacheOrFile(page_number);
  if (page) {
    std::rotate(remembered.begin(), remembered.end() - 1, remembered.end());
    remembered[0] = Remembered{source_id_, page_number, page};
  }
  return page;
}

PagePtr PageSource::GetPageFromCacheOrFile(uint32_t page_number) {
  if (PagePtr cached = cache_.Get(page_number)) return cached;
  // The page after the last one read: the reading goes on in file order, so
  // the next pages are read with it.
  const uint32_t read_ahead_pages = static_cast<uint32_t>(kReadAheadBytes / io_.page_size);
  if (read_ahead_pages > 1 && page_number - 1 == last_page_read_.load(std::memory_order_relaxed)) {
    const uint32_t count = std::min(read_ahead_pages, io_.last_page_number - page_number + 1);
    if (count > 1) {
      if (PagePtr page = ReadAhead(page_number, count)) return page;
    }
  }
  std::shared_ptr<edb_page_t> page = pool_->Take();
  if (!page) return nullptr;
  const int64_t file_offset = (static_cast<int64_t>(page_number) + 1) * io_.page_size;
  if (edb_page_reread(page.get(), io_, *reader_, file_offset, nullptr) != 1) return nullptr;
  last_page_read_.store(page_number, std::memory_order_relaxed);
  cache_.Put(page_number, page);
  return page;
}

}  // namespace edb
