// Compressors for the two methods a compressed column value can use: 7-bit
// packing and LZXPRESS (the plain LZ77 format, without the 32-bit length
// extension). Simple and valid rather than tight: the LZXPRESS side finds
// matches through a short hash chain.
//
// Stored layout (first byte the header):
//   7-bit:    header (0x08 single-byte text, 0x10 text that was UTF-16; the low
//             3 bits give the bits used in the last byte, 0 for all 8), then
//             the 7-bit characters packed least significant bit first.
//   LZXPRESS: 0x18, u16 uncompressed size, then the LZ77 stream: a 32-bit
//             flag word (most significant bit first: 0 literal, 1 match) before
//             every 32 items; a match is a u16 ((distance - 1) << 3 | length
//             - 3, 7 meaning "more"), then a shared length nibble, then a byte,
//             then a u16 for the longest matches.
#include <stdexcept>
#include <vector>

#include "edbwriter/edb_bytes.h"
#include "edbwriter/edb_writer.h"

namespace tw_edbw {

Bytes CompressSevenBit(const Bytes& text, bool unicode_header) {
  Bytes out;
  const uint64_t bits = static_cast<uint64_t>(text.size()) * 7;
  out.push_back(static_cast<char>((unicode_header ? 0x10 : 0x08) | (bits % 8)));
  uint32_t buffer = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c & 0x80) throw std::invalid_argument("7-bit compression of a byte above 0x7f");
    buffer |= static_cast<uint32_t>(c) << count;
    count += 7;
    while (count >= 8) {
      out.push_back(static_cast<char>(buffer & 0xff));
      buffer >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<char>(buffer & 0xff));
  return out;
}

namespace {

constexpr size_t kWindow = 8192;      // distances are 13 bits
constexpr size_t kMaxMatch = 32771;   // the longest match a reader accepts
constexpr int kChainSteps = 24;

inline uint32_t Hash3(const unsigned char* p) {
  return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & 0x7fff;
}

class LzWriter {
 public:
  explicit LzWriter(Bytes& out) : out_(out) { Reserve(); }

  void Literal(unsigned char c) {
    Flag(false);
    out_.push_back(static_cast<char>(c));
  }

  void Match(size_t distance, size_t length) {
    Flag(true);
    size_t l = length - 3;
    const uint16_t token = static_cast<uint16_t>(((distance - 1) << 3) | (l < 7 ? l : 7));
    PutU16(token);
    if (l < 7) return;
    l -= 7;
    const unsigned nibble = l < 15 ? static_cast<unsigned>(l) : 15;
    if (nibble_pos_ == Bytes::npos) {
      nibble_pos_ = out_.size();
      out_.push_back(static_cast<char>(nibble));
    } else {
      out_[nibble_pos_] = static_cast<char>(static_cast<unsigned char>(out_[nibble_pos_]) | (nibble << 4));
      nibble_pos_ = Bytes::npos;
    }
    if (l < 15) return;
    l -= 15;
    if (l < 255) {
      out_.push_back(static_cast<char>(l));
      return;
    }
    out_.push_back(static_cast<char>(0xff));
    PutU16(static_cast<uint16_t>(length - 3));
  }

  void Finish() {
    // Unused flag bits are ones; the reader stops when the input ends.
    uint32_t flags = flags_;
    if (count_ == 0) flags = 0xffffffffu;
    else if (count_ < 32) flags = (flags << (32 - count_)) | ((1u << (32 - count_)) - 1);
    Put32(out_, flag_pos_, flags);
  }

 private:
  void Reserve() {
    flag_pos_ = out_.size();
    out_.append(4, '\0');
    flags_ = 0;
    count_ = 0;
  }
  void Flag(bool bit) {
    if (count_ == 32) {
      Put32(out_, flag_pos_, flags_);
      Reserve();
    }
    flags_ = (flags_ << 1) | (bit ? 1u : 0u);
    ++count_;
  }
  void PutU16(uint16_t v) {
    out_.push_back(static_cast<char>(v & 0xff));
    out_.push_back(static_cast<char>(v >> 8));
  }

  Bytes& out_;
  size_t flag_pos_ = 0;
  uint32_t flags_ = 0;
  int count_ = 0;
  size_t nibble_pos_ = Bytes::npos;
};

}  // namespace

Bytes CompressLzxpress(const Bytes& data) {
  if (data.size() > 0xffff) throw std::invalid_argument("LZXPRESS value above 65535 bytes");
  Bytes out;
  out.reserve(data.size() + data.size() / 8 + 16);
  out.push_back(static_cast<char>(0x18));
  out.push_back(static_cast<char>(data.size() & 0xff));
  out.push_back(static_cast<char>(data.size() >> 8));
  LzWriter w(out);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  std::vector<int32_t> head(0x8000, -1);
  std::vector<int32_t> prev(n, -1);
  size_t i = 0;
  auto insert = [&](size_t pos) {
    if (pos + 3 > n) return;
    const uint32_t h = Hash3(p + pos);
    prev[pos] = head[h];
    head[h] = static_cast<int32_t>(pos);
  };
  while (i < n) {
    size_t best_len = 0, best_dist = 0;
    if (i + 3 <= n) {
      int32_t cand = head[Hash3(p + i)];
      const size_t limit = std::min(n - i, kMaxMatch);
      for (int step = 0; cand >= 0 && step < kChainSteps; ++step, cand = prev[cand]) {
        const size_t c = static_cast<size_t>(cand);
        if (i - c > kWindow) break;
        size_t len = 0;
        while (len < limit && p[c + len] == p[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = i - c;
          if (len == limit) break;
        }
      }
    }
    if (best_len >= 3) {
      w.Match(best_dist, best_len);
      for (size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      w.Literal(p[i]);
      insert(i);
      ++i;
    }
  }
  w.Finish();
  return out;
}

}  // namespace tw_edbw
