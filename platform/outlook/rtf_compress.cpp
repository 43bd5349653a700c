// Compressed RTF writer.
//
// Layout written (all little-endian except the references):
//   0   4  compressed size: bytes after this field (12 + data)
//   4   4  raw size: bytes of RTF
//   8   4  "LZFu"
//   12  4  CRC-32 (seed 0, no inversion) of the data
//   16  .. runs: one control byte (bit i set: token i is a reference) and up
//          to eight tokens; a literal is one byte, a reference two bytes
//          big-endian: 12-bit dictionary offset, 4-bit length - 2.
// The data ends with a reference whose offset is the dictionary's write
// offset. The dictionary is 4096 bytes, starting with the preamble below
// at offset 0; new bytes are written from offset 207, wrapping.
#include "platform/outlook/rtf_compress.h"

#include <cstring>
#include <string_view>

#include "util/crc32.h"

namespace {
constexpr std::string_view kPreamble =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kDictSize = 4096;
constexpr size_t kMaxMatch = 17;
constexpr size_t kNoPos = static_cast<size_t>(-1);

// The stream the dictionary sees: the preamble followed by the input.
// Positions in it map to dictionary offsets modulo 4096.
class VirtualStream {
 public:
  VirtualStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return kPreamble.size() + size_; }
  uint8_t At(size_t pos) const {
    return pos < kPreamble.size() ? static_cast<uint8_t>(kPreamble[pos]) : data_[pos - kPreamble.size()];
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class Writer {
 public:
  void Literal(uint8_t byte) {
    Begin();
    out_.push_back(byte);
    Next();
  }
  void Reference(size_t offset, size_t length) {
    Begin();
    out_[control_at_] |= static_cast<uint8_t>(1u << bit_);
    uint16_t word = static_cast<uint16_t>(((offset & 0xFFF) << 4) | ((length - 2) & 0xF));
    out_.push_back(static_cast<uint8_t>(word >> 8));
    out_.push_back(static_cast<uint8_t>(word & 0xFF));
    Next();
  }
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  void Begin() {
    if (bit_ == 8) {
      control_at_ = out_.size();
      out_.push_back(0);
      bit_ = 0;
    }
  }
  void Next() { ++bit_; }
  std::vector<uint8_t> out_;
  size_t control_at_ = 0;
  int bit_ = 8;
};
}  // namespace

std::vector<uint8_t> CompressRtf(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFF0u || (size && !data)) return {};
  VirtualStream vs(data, size);
  const size_t total = vs.Size();
  // Chains of earlier positions with the same two leading bytes, newest
  // first; prev is indexed by position modulo the dictionary size, which is
  // safe because older positions are out of reach anyway.
  std::vector<size_t> head(65536, kNoPos);
  std::vector<size_t> prev(kDictSize, kNoPos);
  size_t inserted = 0;  // positions below this are in the chains
  auto insert_up_to = [&](size_t limit) {
    while (inserted < limit && inserted + 1 < total) {
      unsigned key = (unsigned(vs.At(inserted)) << 8) | vs.At(inserted + 1);
      prev[inserted % kDictSize] = head[key];
      head[key] = inserted;
      ++inserted;
    }
  };

  Writer w;
  size_t cur = kPreamble.size();
  while (cur < total) {
    insert_up_to(cur);
    size_t best_len = 0, best_pos = 0;
    size_t remaining = total - cur;
    if (remaining >= 2) {
      unsigned key = (unsigned(vs.At(cur)) << 8) | vs.At(cur + 1);
      size_t lowest = cur >= kDictSize - 1 ? cur - (kDictSize - 1) : 0;
      size_t max_len = remaining < kMaxMatch ? remaining : kMaxMatch;
      for (size_t p = head[key]; p != kNoPos && p >= lowest && p < cur; p = prev[p % kDictSize]) {
        size_t len = 0;
        while (len < max_len && vs.At(p + len) == vs.At(cur + len)) ++len;
        // Walking from newest to oldest: an equal length from an older
        // position wins, as a scan from the start of the dictionary finds.
        if (len >= 2 && len >= best_len) {
          best_len = len;
          best_pos = p;
        }
        if (best_len == kMaxMatch) break;
        size_t next = prev[p % kDictSize];
        if (next != kNoPos && next >= p) break;  // slot reused by a newer position
      }
    }
    if (best_len >= 2) {
      w.Reference(best_pos % kDictSize, best_len);
      cur += best_len;
    } else {
      w.Literal(vs.At(cur));
      ++cur;
    }
  }
  w.Reference(cur % kDictSize, 2);  // end marker: offset == write offset, length field 0

  std::vector<uint8_t>& body = w.Bytes();
  std::vector<uint8_t> out(16);
  auto put32 = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, static_cast<uint32_t>(body.size() + 12));
  put32(4, static_cast<uint32_t>(size));
  put32(8, 0x75465A4Cu);
  put32(12, Crc32(body.data(), body.size(), 0));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
