// The one bounded view through which the reader reads bytes of a page, a
// record or a catalog entry. Every read checks its range first and reports
// failure instead of touching memory outside the view; nothing else in the
// reader indexes raw page or record buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace edb {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when `size` bytes at `offset` lie inside the view.
  bool Contains(size_t offset, size_t size) const { return offset <= size_ && size <= size_ - offset; }

  bool ReadU8(size_t offset, uint8_t* value) const {
    if (!Contains(offset, 1)) return false;
    *value = data_[offset];
    return true;
  }
  bool ReadU16(size_t offset, uint16_t* value) const {
    if (!Contains(offset, 2)) return false;
    *value = static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
  }
  bool ReadU32(size_t offset, uint32_t* value) const {
    if (!Contains(offset, 4)) return false;
    *value = static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
             (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
    return true;
  }
  bool ReadU64(size_t offset, uint64_t* value) const {
    uint32_t low = 0, high = 0;
    if (!ReadU32(offset, &low) || !ReadU32(offset + 4, &high)) return false;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  // Copies `size` bytes at `offset` into `out`.
  bool Copy(size_t offset, size_t size, void* out) const {
    if (!Contains(offset, size)) return false;
    if (size) std::memcpy(out, data_ + offset, size);
    return true;
  }
  // The sub-view of `size` bytes at `offset`.
  bool Sub(size_t offset, size_t size, ByteView* out) const {
    if (!Contains(offset, size)) return false;
    *out = ByteView(data_ + offset, size);
    return true;
  }
  // The sub-view from `offset` to the end.
  bool From(size_t offset, ByteView* out) const {
    if (offset > size_) return false;
    *out = ByteView(data_ + offset, size_ - offset);
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace edb
