// Compressed RTF writer: the public format document's examples byte for
// byte, and exact round trips through our decompressor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/outlook/rtf_compress.h"
#include "util/crc32.h"
#include "util/rtf_decompress.h"

namespace {
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  std::string h;
  for (const char* p = hex; *p; ++p)
    if (std::isxdigit(static_cast<unsigned char>(*p))) h += *p;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string RoundTrip(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> packed = CompressRtf(raw.data(), raw.size());
  size_t length = 0;
  unsigned char* out = DecompressRtf(packed.data(), packed.size(), &length);
  if (!out) return "<null>";
  std::string text(reinterpret_cast<char*>(out), length ? length - 1 : 0);
  std::free(out);
  // The header's CRC must match the data, as readers check it.
  EXPECT_EQ(RtfCompressedCrc(packed.data(), packed.size()),
            static_cast<uint32_t>(packed[12] | packed[13] << 8 | packed[14] << 16 | uint32_t(packed[15]) << 24));
  return text;
}
}  // namespace

TEST(RtfCompress, reproduces_the_format_documents_examples) {
  const std::string simple = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
  EXPECT_EQ(CompressRtf(reinterpret_cast<const uint8_t*>(simple.data()), simple.size()),
            Hex("2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a f3 20"
                "68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0"));
  const std::string crossing = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";
  EXPECT_EQ(CompressRtf(reinterpret_cast<const uint8_t*>(crossing.data()), crossing.size()),
            Hex("1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d 01 0e b0"));
}

TEST(RtfCompress, round_trips_exactly) {
  std::mt19937 rng(7);
  std::string random_bytes(20000, '\0');
  for (auto& c : random_bytes) c = static_cast<char>(rng() & 0xFF);
  std::string text_like;
  while (text_like.size() < 50000) text_like += "{\\pard\\plain Line " + std::to_string(rng() % 1000) + " of text\\par}\r\n";
  const std::vector<std::string> cases = {
      "",
      "x",
      "{\\rtf1}",
      std::string(5000, ' '),                 // one long run: matches of 17 that cross the write position
      std::string(4096 * 3 + 5, 'a') + "b",   // wraps the dictionary several times
      random_bytes,                           // nothing to match, NUL bytes included
      text_like,
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(Bytes(c)), c) << "input of " << c.size() << " bytes";
}

TEST(RtfCompress, recompresses_outlook_bodies_to_the_same_rtf) {
  TW_REQUIRE_TESTDATA("rtf");
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tw_test::TestDataDir() / "rtf")) {
    if (entry.path().extension() != ".bin") continue;
    std::string blob = tw_outlook_test::ReadFile(entry.path());
    size_t length = 0;
    unsigned char* raw = DecompressRtf(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), &length);
    ASSERT_NE(raw, nullptr) << entry.path();
    std::vector<uint8_t> rtf(raw, raw + (length ? length - 1 : 0));
    std::free(raw);
    EXPECT_EQ(RoundTrip(rtf), std::string(rtf.begin(), rtf.end())) << entry.path();
    // Ours should not be much larger than Outlook's own compression.
    std::vector<uint8_t> packed = CompressRtf(rtf.data(), rtf.size());
    EXPECT_LE(packed.size(), blob.size() * 11 / 10 + 32) << entry.path();
    ++checked;
  }
  EXPECT_GT(checked, 0);
}
