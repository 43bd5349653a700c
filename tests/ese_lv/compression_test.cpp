// Column compression: the published plain-LZ77 examples, 7-bit packing,
// the bounds of both decompressors and the text rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ese/edb_compression.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decompress(const Bytes& data, int* result) {
  size_t size = 0;
  *result = edb_compression_decompress_get_size(data.data(), data.size(), &size, nullptr);
  if (*result != 1) return {};
  Bytes out(size);
  *result = edb_compression_decompress(data.data(), data.size(), out.data(), out.size(), nullptr);
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// LZXPRESS value: header 0x18, the declared size, then the stream.
Bytes Lzx(uint16_t declared_size, const Bytes& stream) {
  Bytes data;
  data.reserve(3 + stream.size());
  data.push_back(0x18);
  data.push_back(static_cast<uint8_t>(declared_size & 0xff));
  data.push_back(static_cast<uint8_t>(declared_size >> 8));
  data.insert(data.end(), stream.begin(), stream.end());
  return data;
}

// 7-bit value: characters packed least significant bit first after a header
// whose low 3 bits give the bits used in the last byte, less one.
Bytes Pack7(const std::string& chars, uint8_t scheme = 0x10) {
  Bytes packed;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : chars) {
    buffer |= static_cast<uint32_t>(c & 0x7f) << bits;
    bits += 7;
    while (bits >= 8) {
      packed.push_back(static_cast<uint8_t>(buffer & 0xff));
      buffer >>= 8;
      bits -= 8;
    }
  }
  int used_in_last = 8;
  if (bits > 0) {
    packed.push_back(static_cast<uint8_t>(buffer & 0xff));
    used_in_last = bits;
  }
  Bytes data;
  data.reserve(1 + packed.size());
  data.push_back(static_cast<uint8_t>(scheme | (used_in_last - 1)));
  data.insert(data.end(), packed.begin(), packed.end());
  return data;
}

std::u16string Utf16(const Bytes& data, int* result) {
  size_t units = 0;
  *result = edb_compression_get_utf16_string_size(data.data(), data.size(), &units, nullptr);
  if (*result != 1) return {};
  std::u16string text(units, u'?');
  *result = edb_compression_copy_to_utf16_string(data.data(), data.size(), text.data(), text.size(), nullptr);
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return text;
}

}  // namespace

// The two plain-LZ77 examples of the public compression document, with the
// 3-byte header this format puts in front of the stream.
TEST(LzxpressTest, published_plain_lz77_examples_decompress) {
  int result = 0;
  const Bytes alphabet_stream = {0x3f, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                                 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70,
                                 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a};
  EXPECT_EQ(Decompress(Lzx(26, alphabet_stream), &result), Text("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(result, 1);

  const Bytes abc_stream = {0xff, 0xff, 0xff, 0x1f, 0x61, 0x62, 0x63, 0x17, 0x00, 0x0f, 0xff, 0x26, 0x01};
  std::string abc300;
  for (int i = 0; i < 100; ++i) abc300 += "abc";
  EXPECT_EQ(Decompress(Lzx(300, abc_stream), &result), Text(abc300));
  EXPECT_EQ(result, 1);
}

TEST(LzxpressTest, literals_and_shared_length_nibble) {
  int result = 0;
  EXPECT_EQ(Decompress({0x18, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}, &result), Text("abc"));
  EXPECT_EQ(result, 1);

  // One literal, then two matches of length code 7 at distance 1: the first
  // reads the nibble byte 0x21 and uses its low nibble (1 + 7 + 3 = 11), the
  // second uses its high nibble (2 + 7 + 3 = 12) and reads nothing more.
  const Bytes stream = {0x00, 0x00, 0x00, 0x60, 0x61, 0x07, 0x00, 0x21, 0x07, 0x00};
  EXPECT_EQ(Decompress(Lzx(24, stream), &result), Text(std::string(24, 'a')));
  EXPECT_EQ(result, 1);
}

// A run longer than 32771 bytes is valid plain LZ77 and must not lose the
// value: one literal and one match of 39999 bytes.
TEST(LzxpressTest, match_longer_than_32771_bytes_is_read) {
  int result = 0;
  const Bytes stream = {0x00, 0x00, 0x00, 0x40, 'x', 0x07, 0x00, 0x0f, 0xff, 0x3c, 0x9c};
  Bytes out = Decompress(Lzx(40000, stream), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, Bytes(40000, 'x'));
}

TEST(LzxpressTest, damaged_streams_fail_without_writing_past_the_buffer) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"literals_beyond_declared_size", Lzx(2, {0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63})},
      {"match_beyond_declared_size", Lzx(5, {0x00, 0x00, 0x00, 0x40, 0x61, 0x07, 0x00, 0x01})},
      {"match_source_before_output", Lzx(8, {0x00, 0x00, 0x00, 0x40, 0x61, 0x08, 0x00})},
      {"match_at_start", Lzx(8, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00})},
      {"flag_word_cut", Lzx(8, {0x00, 0x00, 0x00})},
      {"token_cut", Lzx(8, {0x00, 0x00, 0x00, 0x40, 0x61, 0x07})},
      {"nibble_missing", Lzx(20, {0x00, 0x00, 0x00, 0x40, 0x61, 0x07, 0x00})},
      {"length_byte_missing", Lzx(40, {0x00, 0x00, 0x00, 0x40, 0x61, 0x07, 0x00, 0x0f})},
      {"length_word_cut", Lzx(400, {0x00, 0x00, 0x00, 0x40, 0x61, 0x07, 0x00, 0x0f, 0xff, 0x01})},
      {"shorter_than_header", {0x18, 0x05}},
  };
  for (const Case& c : cases) {
    int result = 0;
    Decompress(c.data, &result);
    EXPECT_EQ(result, -1) << c.name;
  }
  size_t size = 0;
  EXPECT_EQ(edb_compression_decompress_get_size(nullptr, 0, &size, nullptr), -1);
  const uint8_t empty[1] = {0};
  EXPECT_EQ(edb_compression_decompress_get_size(empty, 0, &size, nullptr), -1);
  const uint8_t seven_bit[2] = {0x10, 0x61};
  EXPECT_EQ(edb_compression_lzxpress_decompress_get_size(seven_bit, 2, &size, nullptr), -1);
}

TEST(LzxpressTest, short_stream_leaves_zeros_and_text_is_cut_where_it_ends) {
  int result = 0;
  Bytes out = Decompress(Lzx(10, {0x00, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00}), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, Bytes({'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Utf16(Lzx(10, {0x00, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00}), &result), u"ab");
  EXPECT_EQ(result, 1);
}

TEST(SevenBitTest, decompresses_packed_characters) {
  int result = 0;
  EXPECT_EQ(Decompress({0x10, 0x61}, &result), Text("a"));
  EXPECT_EQ(result, 1);
  Decompress({0x10, 0xe1}, &result);  // the leftover bit is not zero
  EXPECT_EQ(result, -1);
  for (const std::string& s : {std::string("Hello, world"), std::string("abcdefgh"), std::string(""),
                               std::string("0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ!")}) {
    EXPECT_EQ(Decompress(Pack7(s), &result), Text(s)) << s;
    EXPECT_EQ(result, 1) << s;
  }
}

// Seven characters fill seven bytes with seven bits to spare; the spare bits
// must not come back as a NUL character, while eight characters in the same
// seven bytes all come back.
TEST(SevenBitTest, padding_after_seven_characters_is_no_character) {
  int result = 0;
  for (const std::string& s : {std::string("abcdefg"), std::string("abcdefghijklmno")}) {
    Bytes packed = Pack7(s);
    ASSERT_EQ((packed.size() - 1) % 7, 0u);
    EXPECT_EQ(Decompress(packed, &result), Text(s)) << s;
    EXPECT_EQ(Utf16(packed, &result), std::u16string(s.begin(), s.end())) << s;
  }
  EXPECT_EQ(Decompress(Pack7("abcdefgh"), &result), Text("abcdefgh"));
  // A text that really ends with a NUL keeps it (header: 8 bits used).
  EXPECT_EQ(Decompress(Pack7(std::string("abcdefg\0", 8)), &result), Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}));
  // Eight bytes of data give eight characters when the last byte is full.
  Bytes eight = {0x17, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(Decompress(eight, &result).size(), 8u);
  EXPECT_EQ(result, 1);
}

TEST(SevenBitTest, refuses_a_small_buffer_and_the_lzxpress_header) {
  Bytes packed = Pack7("Hello");
  uint8_t out[4];
  EXPECT_EQ(edb_compression_7bit_decompress(packed.data(), packed.size(), out, sizeof(out), nullptr), -1);
  const uint8_t lzx[4] = {0x18, 0x01, 0x00, 0x00};
  size_t size = 0;
  EXPECT_EQ(edb_compression_7bit_decompress_get_size(lzx, sizeof(lzx), &size, nullptr), -1);
}

TEST(CompressedTextTest, text_rule_by_method_and_size) {
  int result = 0;
  // LZXPRESS of even size: UTF-16LE ("hé").
  EXPECT_EQ(Utf16(Lzx(4, {0x00, 0x00, 0x00, 0x00, 'h', 0x00, 0xe9, 0x00}), &result), u"h\u00e9");
  EXPECT_EQ(result, 1);
  // LZXPRESS of odd size: UTF-8 ("hé").
  EXPECT_EQ(Utf16(Lzx(3, {0x00, 0x00, 0x00, 0x00, 'h', 0xc3, 0xa9}), &result), u"h\u00e9");
  // LZXPRESS of odd size that is UTF-16LE cut mid-character keeps its text.
  EXPECT_EQ(Utf16(Lzx(5, {0x00, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00, 'c'}), &result), u"ab");
  // 7-bit text of even length stays ASCII whichever scheme bit is set.
  EXPECT_EQ(Utf16(Pack7("ab", 0x08), &result), u"ab");
  EXPECT_EQ(Utf16(Pack7("ab", 0x10), &result), u"ab");
  EXPECT_EQ(Utf16(Pack7("Subject line", 0x08), &result), u"Subject line");
  // 7-bit packed UTF-16LE bytes (zero high bytes kept) read as UTF-16LE.
  EXPECT_EQ(Utf16(Pack7(std::string("a\0b\0", 4), 0x10), &result), u"ab");
  // Invalid UTF-8 in an odd-sized LZXPRESS text becomes UTF-16LE of its even prefix.
  EXPECT_EQ(Utf16(Lzx(3, {0x00, 0x00, 0x00, 0x00, 0x41, 0x30, 0xff}), &result), u"\u3041");
  EXPECT_EQ(result, 1);
  // Nothing decompresses: failure.
  Utf16({0x10, 0xe1}, &result);
  EXPECT_EQ(result, -1);
  char16_t small[2];
  Bytes abc = Pack7("abc");
  EXPECT_EQ(edb_compression_copy_to_utf16_string(abc.data(), abc.size(), small, 2, nullptr), -1);
}

// Random damage to good streams: never a crash or a write out of bounds
// (the sanitizers watch), and a success writes no more than declared.
TEST(CompressionMutationTest, damaged_streams_never_escape_their_buffers) {
  std::mt19937 rng(5);
  std::vector<Bytes> samples = {
      Lzx(300, {0xff, 0xff, 0xff, 0x1f, 0x61, 0x62, 0x63, 0x17, 0x00, 0x0f, 0xff, 0x26, 0x01}),
      Lzx(24, {0x00, 0x00, 0x00, 0x60, 0x61, 0x07, 0x00, 0x21, 0x07, 0x00}),
      Pack7("The quick brown fox jumps over the lazy dog"),
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes data = samples[round % samples.size()];
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) data[rng() % data.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) data.resize(rng() % (data.size() + 1));
    int result = 0;
    Decompress(data, &result);
    Utf16(data, &result);
  }
}
