// Checksums and the permutative block encoding of the PST format.
// The permutation was read off an Outlook-made file: the encoded blocks of
// an attachment compared byte for byte with the attachment's plain bytes.
#include "platform/outlook/pst/pst_format.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "util/crc32.h"

namespace pst {

namespace {

// Sixteen tables for the CRC taken sixteen bytes at a time: the hot path
// of writing (every page and block is summed; 16 KB of tables stay in the
// first-level cache). Crc32 in util/ is the plain byte-at-a-time version; a
// test compares the two.
struct SliceTables {
  uint32_t t[16][256];
  SliceTables() {
    for (uint32_t n = 0; n < 256; ++n) {
      const uint8_t b = uint8_t(n);
      t[0][n] = Crc32(&b, 1, 0);
    }
    for (int k = 1; k < 16; ++k)
      for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};
const SliceTables& Tables() {
  static const SliceTables tables;
  return tables;
}

#if defined(__x86_64__)
// The checksum of a multiple of 16 bytes (64 at least) by carry-less
// multiplication: four 16-byte lanes folded 64 bytes at a time, folded
// into one, then reduced to 32 bits (Barrett). The constants are powers of
// x modulo the checksum's polynomial, bit-reflected as the checksum is:
// x^(4*128+32) and x^(4*128-32) fold 64 bytes ahead, x^(128+32) and
// x^(128-32) 16 bytes, x^64 the last 64 bits; then the polynomial and
// floor(x^64 / polynomial) for the reduction. Every page and block written
// is summed, about a tenth of a byte's cost of the table version.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFoldClmul(const uint8_t* data, size_t size, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(data + 16), x3 = load(data + 32), x4 = load(data + 48);
  data += 64;
  size -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  while (size >= 64) {
    x1 = Fold(x1, k, load(data));
    x2 = Fold(x2, k, load(data + 16));
    x3 = Fold(x3, k, load(data + 32));
    x4 = Fold(x4, k, load(data + 48));
    data += 64;
    size -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (size >= 16) {
    x1 = Fold(x1, k, load(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00), _mm_srli_si128(x, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10), mask32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

uint32_t PstCrc(const uint8_t* data, size_t size) {
  const auto& t = Tables().t;
  uint32_t crc = 0;
#if defined(__x86_64__)
  if (size >= 64 && HaveClmul()) {
    const size_t whole = size & ~size_t(15);
    crc = CrcFoldClmul(data, whole, crc);
    data += whole;
    size -= whole;
  }
#endif
  while (size >= 16) {
    const uint32_t a = Rd32(data) ^ crc, b = Rd32(data + 4), c = Rd32(data + 8), d = Rd32(data + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    size -= 16;
  }
  while (size >= 8) {
    const uint32_t lo = Rd32(data) ^ crc;
    const uint32_t hi = Rd32(data + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  return Crc32(data, size, crc);
}

uint32_t PstCrcPlain(const uint8_t* data, size_t size) { return Crc32(data, size, 0); }

namespace {
constexpr uint8_t kEncode[256] = {
    0x41, 0x36, 0x13, 0x62, 0xa8, 0x21, 0x6e, 0xbb, 0xf4, 0x16, 0xcc, 0x04,
    0x7f, 0x64, 0xe8, 0x5d, 0x1e, 0xf2, 0xcb, 0x2a, 0x74, 0xc5, 0x5e, 0x35,
    0xd2, 0x95, 0x47, 0x9e, 0x96, 0x2d, 0x9a, 0x88, 0x4c, 0x7d, 0x84, 0x3f,
    0xdb, 0xac, 0x31, 0xb6, 0x48, 0x5f, 0xf6, 0xc4, 0xd8, 0x39, 0x8b, 0xe7,
    0x23, 0x3b, 0x38, 0x8e, 0xc8, 0xc1, 0xdf, 0x25, 0xb1, 0x20, 0xa5, 0x46,
    0x60, 0x4e, 0x9c, 0xfb, 0xaa, 0xd3, 0x56, 0x51, 0x45, 0x7c, 0x55, 0x00,
    0x07, 0xc9, 0x2b, 0x9d, 0x85, 0x9b, 0x09, 0xa0, 0x8f, 0xad, 0xb3, 0x0f,
    0x63, 0xab, 0x89, 0x4b, 0xd7, 0xa7, 0x15, 0x5a, 0x71, 0x66, 0x42, 0xbf,
    0x26, 0x4a, 0x6b, 0x98, 0xfa, 0xea, 0x77, 0x53, 0xb2, 0x70, 0x05, 0x2c,
    0xfd, 0x59, 0x3a, 0x86, 0x7e, 0xce, 0x06, 0xeb, 0x82, 0x78, 0x57, 0xc7,
    0x8d, 0x43, 0xaf, 0xb4, 0x1c, 0xd4, 0x5b, 0xcd, 0xe2, 0xe9, 0x27, 0x4f,
    0xc3, 0x08, 0x72, 0x80, 0xcf, 0xb0, 0xef, 0xf5, 0x28, 0x6d, 0xbe, 0x30,
    0x4d, 0x34, 0x92, 0xd5, 0x0e, 0x3c, 0x22, 0x32, 0xe5, 0xe4, 0xf9, 0x9f,
    0xc2, 0xd1, 0x0a, 0x81, 0x12, 0xe1, 0xee, 0x91, 0x83, 0x76, 0xe3, 0x97,
    0xe6, 0x61, 0x8a, 0x17, 0x79, 0xa4, 0xb7, 0xdc, 0x90, 0x7a, 0x5c, 0x8c,
    0x02, 0xa6, 0xca, 0x69, 0xde, 0x50, 0x1a, 0x11, 0x93, 0xb9, 0x52, 0x87,
    0x58, 0xfc, 0xed, 0x1d, 0x37, 0x49, 0x1b, 0x6a, 0xe0, 0x29, 0x33, 0x99,
    0xbd, 0x6c, 0xd9, 0x94, 0xf3, 0x40, 0x54, 0x6f, 0xf0, 0xc6, 0x73, 0xb8,
    0xd6, 0x3e, 0x65, 0x18, 0x44, 0x1f, 0xdd, 0x67, 0x10, 0xf1, 0x0c, 0x19,
    0xec, 0xae, 0x03, 0xa1, 0x14, 0x7b, 0xa9, 0x0b, 0xff, 0xf8, 0xa3, 0xc0,
    0xa2, 0x01, 0xf7, 0x2e, 0xbc, 0x24, 0x68, 0x75, 0x0d, 0xfe, 0xba, 0x2f,
    0xb5, 0xd0, 0xda, 0x3d,
};

struct DecodeTable {
  std::array<uint8_t, 256> v{};
  constexpr DecodeTable() {
    for (int i = 0; i < 256; ++i) v[kEncode[i]] = uint8_t(i);
  }
};
constexpr DecodeTable kDecode{};
}  // namespace

void EncodePermute(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = kEncode[data[i]];
}

void DecodePermute(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = kDecode.v[data[i]];
}

}  // namespace pst
