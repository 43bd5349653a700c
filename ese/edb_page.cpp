// One page of an ESE database: header, tags and values; the page cache and
// the page source. Page checksums are not verified: only the structure is
// checked. Never writes to the file.
//
// Page header (u32/u16 little-endian; 40 bytes, 80 on large pages):
//   offset  size  meaning
//        0     4  checksum (not verified)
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

int edb_page_read(edb_page_t* page, const edb_io_handle_t& io_handle, edb::FileReader& reader, int64_t file_offset,
                  edb_error_t** error) {
  if (page == nullptr || !page->data.empty() || io_handle.page_size == 0 || file_offset < 0) return -1;
  page->page_number = static_cast<uint32_t>((file_offset - io_handle.page_size) / io_handle.page_size);
  page->offset = file_offset;
  page->data.resize(io_handle.page_size);
  int64_t read_count = reader.ReadAt(file_offset, page->data.data(), page->data.size());
  if (read_count != static_cast<int64_t>(page->data.size()) || edb_page_decode(page, io_handle, error) != 1) {
    page->data.clear();
    page->values.clear();
    return -1;
  }
  return 1;
}

namespace edb {

PagePtr PageCache::Get(uint32_t page_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(page_number);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->page;
}

void PageCache::Put(uint32_t page_number, PagePtr page) {
  if (!page) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.count(page_number)) return;
  order_.push_front(Entry{page_number, page});
  index_[page_number] = order_.begin();
  bytes_ += page->data.size();
  // Keep at least the newest page, whatever the budget.
  while (bytes_ > maximum_bytes_ && order_.size() > 1) {
    Entry& oldest = order_.back();
    bytes_ -= oldest.page->data.size();
    index_.erase(oldest.page_number);
    order_.pop_back();
  }
}

size_t PageCache::bytes_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

PagePtr PageSource::GetPage(uint32_t page_number) {
  if (page_number == 0 || page_number > io_.last_page_number || io_.page_size == 0 || !reader_) return nullptr;
  if (PagePtr cached = cache_.Get(page_number)) return cached;
  auto page = std::make_shared<edb_page_t>();
  const int64_t file_offset = (static_cast<int64_t>(page_number) + 1) * io_.page_size;
  if (edb_page_read(page.get(), io_, *reader_, file_offset, nullptr) != 1) return nullptr;
  cache_.Put(page_number, page);
  return page;
}

}  // namespace edb
