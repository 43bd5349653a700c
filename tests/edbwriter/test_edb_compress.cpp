// Compressors: the stored forms decode by the rules the reader follows.
#include <gtest/gtest.h>

#include "edbwriter/edb_writer.h"

namespace {
using tw_edbw::Bytes;

// A plain decoder of the stored LZXPRESS form, written from the format's
// rules, to check the compressor without the reader.
Bytes DecodeLz(const Bytes& in) {
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(in.at(i)); };
  Bytes out;
  size_t pos = 3;
  size_t nibble = std::string::npos;
  while (pos < in.size()) {
    uint32_t flags = u8(pos) | (u8(pos + 1) << 8) | (u8(pos + 2) << 16) | (static_cast<uint32_t>(u8(pos + 3)) << 24);
    pos += 4;
    for (int bit = 31; bit >= 0; --bit) {
      if (pos >= in.size()) return out;
      if (!((flags >> bit) & 1)) {
        out.push_back(in[pos++]);
        continue;
      }
      const uint16_t token = static_cast<uint16_t>(u8(pos) | (u8(pos + 1) << 8));
      pos += 2;
      size_t len = token & 7;
      const size_t dist = (token >> 3) + 1;
      if (len == 7) {
        if (nibble == std::string::npos) {
          nibble = pos;
          len = (u8(pos++) & 0x0f) + 7;
        } else {
          len = (u8(nibble) >> 4) + 7;
          nibble = std::string::npos;
        }
        if (len == 22) {
          len = u8(pos++) + 22;
          if (len == 277) {
            len = u8(pos) | (u8(pos + 1) << 8);
            pos += 2;
          }
        }
      }
      len += 3;
      if (dist > out.size()) throw std::runtime_error("match before the start");
      for (size_t k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
    }
  }
  return out;
}

Bytes DecodeSevenBit(const Bytes& in) {
  Bytes out;
  uint32_t buffer = 0;
  int count = 0;
  for (size_t i = 1; i < in.size(); ++i) {
    buffer |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << count;
    count += 8;
    while (count >= 7) {
      out.push_back(static_cast<char>(buffer & 0x7f));
      buffer >>= 7;
      count -= 7;
    }
  }
  return out;
}

TEST(EdbCompress, lzxpress_round_trips_texts_runs_and_long_matches) {
  std::vector<Bytes> cases = {"", "a", "abc", "abcabcabcabcabcabc", Bytes(40000, 'z'), Bytes(300, 'q') + "tail",
                              Bytes(25, 'k') + "x" + Bytes(19, 'k') + "y" + Bytes(300, 'k')};
  Bytes mixed;
  for (int i = 0; i < 3000; ++i) mixed += "word" + std::to_string(i * 7919 % 1000) + (i % 3 ? " " : "\n");
  cases.push_back(mixed);
  Bytes noise;
  uint32_t s = 1;
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>((s = s * 1103515245 + 12345) >> 24));
  cases.push_back(noise);
  for (const auto& c : cases) {
    const Bytes z = tw_edbw::CompressLzxpress(c);
    ASSERT_EQ(static_cast<unsigned char>(z[0]), 0x18);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(z[1]) | (static_cast<unsigned char>(z[2]) << 8)), c.size());
    EXPECT_EQ(DecodeLz(z), c) << "size " << c.size();
  }
  EXPECT_LT(tw_edbw::CompressLzxpress(mixed).size(), mixed.size() / 2);
  EXPECT_THROW(tw_edbw::CompressLzxpress(Bytes(70000, 'a')), std::invalid_argument);
}

TEST(EdbCompress, seven_bit_packs_least_significant_bit_first) {
  EXPECT_EQ(tw_edbw::CompressSevenBit("a", false), Bytes("\x0f\x61", 2));
  for (const Bytes text : {"ab", "Hello, world", "12345678", "exactly sixteen!"}) {
    const Bytes z = tw_edbw::CompressSevenBit(text, true);
    EXPECT_EQ(z[0] & 0xf8, 0x10);
    EXPECT_EQ(DecodeSevenBit(z).substr(0, text.size()), text);
    EXPECT_EQ(z.size(), 1 + (text.size() * 7 + 7) / 8);
  }
  EXPECT_THROW(tw_edbw::CompressSevenBit("caf\xe9", false), std::invalid_argument);
}

}  // namespace
