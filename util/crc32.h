// CRC-32 with the reflected polynomial 0xEDB88320, computed the way the
// compressed-RTF header and the PST file format use it: the running value
// starts at the caller's seed (0 for both formats) and is neither inverted
// before nor after the bytes. For the common "zip" CRC, pass a seed of
// 0xFFFFFFFF and invert the result.
//
// Header-only and table-driven; the table is built at compile time. No I/O,
// no state: safe from any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tw_crc32_detail {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kTable = MakeTable();
}  // namespace tw_crc32_detail

// Continues a CRC over size_in_bytes bytes at data. A null data pointer with
// a size of 0 returns the seed unchanged.
inline uint32_t Crc32(const void* data, size_t size_in_bytes, uint32_t crc = 0) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size_in_bytes; ++i)
    crc = tw_crc32_detail::kTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}
