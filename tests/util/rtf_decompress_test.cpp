// Compressed RTF: the format document's examples, the real Outlook bodies,
// and damaged streams.
#include "util/rtf_decompress.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testdata.h"
#include "util/crc32.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const char* hex) {
  Bytes out;
  std::istringstream in(hex);
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<unsigned char>(v));
  return out;
}

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
  std::string text;  // without the NUL
  size_t length = 0;
  bool ok = false;
};

Decoded Decode(const Bytes& blob) {
  Decoded d;
  size_t length = 0;
  std::unique_ptr<unsigned char, decltype(&std::free)> out(DecompressRtf(blob.data(), blob.size(), &length), &std::free);
  if (!out) return d;
  d.ok = true;
  d.length = length;
  EXPECT_EQ(int(length), g_RtfDecompressedLength);
  EXPECT_GE(length, 1u);
  EXPECT_EQ(out.get()[length - 1], '\0');
  d.text.assign(reinterpret_cast<char*>(out.get()), length - 1);
  return d;
}

Bytes Blob(uint32_t raw_size, const Bytes& stream, uint32_t type = kRtfTypeCompressed) {
  Bytes b;
  auto put = [&b](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
  put(uint32_t(stream.size() + 12));
  put(raw_size);
  put(type);
  put(Crc32(stream.data(), stream.size()));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

const char kExample1[] =
    "2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a f3 20 "
    "68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0";
const char kExample2[] =
    "1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d 01 0e b0";

TEST(DecompressRtf, format_document_examples_decode_exactly) {
  struct Case { const char* hex; const char* text; uint32_t crc; } cases[] = {
      {kExample1, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", 0xA7C7C5F1u},
      {kExample2, "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}", 0x514BD4E2u},
  };
  for (const auto& c : cases) {
    const Bytes blob = FromHex(c.hex);
    const Decoded d = Decode(blob);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, std::string(c.text).size() + 1);
    EXPECT_EQ(RtfCompressedCrc(blob.data(), blob.size()), c.crc);
  }
}

int BraceBalance(const std::string& rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\' && i + 1 < rtf.size()) { ++i; continue; }  // \{ \} \\ are text
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}') { --depth; if (depth < 0) return -1; }
  }
  return depth;
}

TEST(DecompressRtf, every_real_body_gives_its_raw_size_and_crc) {
  TW_REQUIRE_TESTDATA("rtf/INDEX.tsv");
  std::ifstream index(tw_test::TestDataDir() / "rtf" / "INDEX.tsv");
  std::string line;
  std::getline(index, line);  // column names
  int files = 0;
  while (std::getline(index, line)) {
    std::istringstream row(line);
    std::string name, magic, crc_text;
    size_t compressed = 0, raw = 0;
    row >> name >> compressed >> raw >> magic >> crc_text;
    SCOPED_TRACE(name);
    const Bytes blob = ReadAll(tw_test::TestDataDir() / "rtf" / name);
    ASSERT_EQ(blob.size(), compressed + 4);
    const Decoded d = Decode(blob);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.text.size(), raw);
    EXPECT_EQ(d.text.rfind("{\\rtf1", 0), 0u);
    EXPECT_EQ(BraceBalance(d.text), 0);
    const uint32_t crc = uint32_t(std::stoul(crc_text, nullptr, 16));
    RtfCompressedHeader header;
    ASSERT_TRUE(ReadRtfCompressedHeader(blob.data(), blob.size(), &header));
    EXPECT_EQ(header.crc, crc);
    EXPECT_EQ(RtfCompressedCrc(blob.data(), blob.size()), crc);
    ++files;
  }
  EXPECT_EQ(files, 21);
}

TEST(DecompressRtf, stored_blob_is_copied_as_it_is) {
  const std::string rtf = "{\\rtf1 plain stored}";
  const Decoded d = Decode(Blob(uint32_t(rtf.size()), Bytes(rtf.begin(), rtf.end()), kRtfTypeStored));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, rtf);
}

TEST(DecompressRtf, header_claiming_more_than_given_is_refused) {
  Bytes blob = FromHex(kExample2);
  const int before = g_RtfDecompressedLength;
  EXPECT_EQ(DecompressRtf(blob.data(), blob.size() - 1), nullptr);
  EXPECT_EQ(DecompressRtf(blob.data(), 10), nullptr);
  EXPECT_EQ(DecompressRtf(nullptr, 0), nullptr);
  EXPECT_EQ(g_RtfDecompressedLength, before);
}

TEST(DecompressRtf, stream_cut_before_end_marker_is_closed_with_braces) {
  // Example 2 without its closing brace and end marker.
  Bytes blob = FromHex(kExample2);
  Bytes stream(blob.begin() + 16, blob.end() - 4);  // drops "}" and the marker
  const Decoded d = Decode(Blob(0x1c, stream));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text.substr(d.text.size() - 2), "}}");
  EXPECT_EQ(d.text.rfind("{\\rtf1 WXYZ", 0), 0u);
  // An empty stream is only the braces.
  const Decoded empty = Decode(Blob(10, Bytes{}));
  EXPECT_EQ(empty.text, "}}");
  EXPECT_EQ(empty.length, 3u);
}

TEST(DecompressRtf, references_into_dictionary_and_overlapping_runs) {
  // control 0x03: two references. First: offset 0 length 5 -> "{\rtf";
  // second: offset 207+0 (the first byte just written) length 2+8=10, which
  // overlaps what it writes; then control 0x01 with the end marker at 217.
  const unsigned end_ref = (217u << 4);
  Bytes stream = {0x03, 0x00, 0x03, uint8_t((207u << 4) >> 8), uint8_t(((207u << 4) & 0xF0) | 8),
                  0x01, uint8_t(end_ref >> 8), uint8_t(end_ref & 0xFF)};
  const Decoded d = Decode(Blob(15, stream));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, "{\\rtf{\\rtf{\\rtf");
}

TEST(DecompressRtf, raw_size_bounds_the_output_of_a_damaged_stream) {
  // A long run of references claiming a tiny raw size stops at it.
  Bytes stream(1 + 16, 0xFF);
  stream[0] = 0xFF;
  for (size_t i = 1; i < stream.size(); i += 2) { stream[i] = 0x00; stream[i + 1] = 0x0F; }
  const Decoded d = Decode(Blob(20, stream));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text.size(), 20u);
  // A huge raw size is not trusted for the allocation and is not reached.
  const Decoded big = Decode(Blob(0xFFFFFFF0u, stream));
  ASSERT_TRUE(big.ok);
  EXPECT_LE(big.text.size(), stream.size() * 9);
}

TEST(DecompressRtf, truncated_and_flipped_real_bodies_never_overrun) {
  TW_REQUIRE_TESTDATA("rtf/testMSG.rtfcomp.bin");
  const Bytes good = ReadAll(tw_test::TestDataDir() / "rtf" / "testMSG.rtfcomp.bin");
  for (size_t cut = 16; cut < good.size(); cut += 7) {
    Bytes blob(good.begin(), good.begin() + cut);
    const uint32_t compressed = uint32_t(cut - 4);
    for (int i = 0; i < 4; ++i) blob[i] = (compressed >> (8 * i)) & 0xFF;
    const Decoded d = Decode(blob);
    ASSERT_TRUE(d.ok);
    EXPECT_LE(d.text.size(), 910u + 2);
  }
  for (size_t pos = 16; pos < good.size(); pos += 13) {
    Bytes blob = good;
    blob[pos] ^= 0x5A;
    const Decoded d = Decode(blob);
    ASSERT_TRUE(d.ok);
    EXPECT_LE(d.text.size(), 910u + 2);
  }
}

}  // namespace
