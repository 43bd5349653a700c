// Little-endian numbers inside the writer's byte strings, at a position the
// caller has checked lies within the string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edbwriter/edb_writer.h"

namespace tw_edbw {

inline uint16_t Get16(const Bytes& b, size_t pos) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[pos]) | (static_cast<unsigned char>(b[pos + 1]) << 8));
}
inline uint32_t Get32(const Bytes& b, size_t pos) {
  return Get16(b, pos) | (static_cast<uint32_t>(Get16(b, pos + 2)) << 16);
}
inline void Put16(Bytes& b, size_t pos, uint16_t v) {
  b[pos] = static_cast<char>(v & 0xff);
  b[pos + 1] = static_cast<char>(v >> 8);
}
inline void Put32(Bytes& b, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace tw_edbw
