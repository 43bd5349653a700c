// Column compression: 7-bit packed characters and LZXPRESS (plain LZ77).
//
// Relies on nothing but the caller's buffers; never allocates more than the
// size a value declares (at most one record's worth for 7-bit data, 65535
// bytes for LZXPRESS). Every output write and every match source is checked
// against the output buffer, so a damaged stream fails that value only.
//
// Compressed data, as stored in a record value or a long-value segment:
//
//   offset  size  meaning
//   0       1     header: 0x18 LZXPRESS, anything else 7-bit packed text.
//                 For 7-bit data the low 3 bits tell how many bits of the
//                 last byte are used, less one.
//   7-bit:
//   1       n-1   7-bit characters packed least significant bit first
//   LZXPRESS:
//   1       2     uncompressed size (u16 little-endian)
//   3       ...   LZ77 stream: a 32-bit flag word (bits taken from the
//                 top), then per bit one literal byte (0) or one 16-bit
//                 match token (1): length = token & 7, distance =
//                 (token >> 3) + 1; a length of 7 continues in a shared
//                 nibble, then a byte (15), then a u16 (255); the match
//                 copies length + 3 bytes.
#include "ese/edb_compression.h"

#include <cstring>
#include <vector>

#include "ese/edb_value_text_internal.h"

namespace {

inline uint16_t ReadU16(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

inline uint32_t ReadU32(const uint8_t* data) {
  return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// Number of characters 7-bit data really holds. Seven bytes of packed
// characters carry 56 bits: either eight characters, or seven characters
// and seven bits of padding, which a plain count would turn into a trailing
// NUL. The header's low bits (bits used in the last byte, less one) tell the
// two apart; the padding character is dropped only when the header says the
// last byte holds a single bit and those seven padding bits are zero, so a
// real eighth character is never lost.
size_t SevenBitCharacterCount(const uint8_t* data, size_t size) {
  const size_t packed_bytes = size - 1;
  size_t count = (packed_bytes * 8) / 7;
  if (packed_bytes > 0 && packed_bytes % 7 == 0 && (data[0] & 0x07) == 0 &&
      (data[size - 1] >> 1) == 0) {
    count -= 1;
  }
  return count;
}

// Decompresses LZXPRESS data into `output` (capacity `output_size`) and
// gives the number of bytes written. Returns false on a damaged stream.
bool LzxpressDecompress(const uint8_t* data, size_t size, uint8_t* output, size_t output_size,
                        size_t* written) {
  size_t in = 3;
  size_t out = 0;
  bool nibble_pending = false;
  uint8_t nibble_byte = 0;
  *written = 0;

  while (in < size) {
    if (size - in < 4) return false;
    const uint32_t flags = ReadU32(data + in);
    in += 4;
    for (uint32_t mask = 0x80000000u; mask != 0; mask >>= 1) {
      if (in >= size) {
        *written = out;
        return true;
      }
      if ((flags & mask) == 0) {
        if (out >= output_size) return false;
        output[out++] = data[in++];
        continue;
      }
      if (size - in < 2) return false;
      const uint16_t token = ReadU16(data + in);
      in += 2;
      uint32_t length = token & 7;
      const size_t distance = static_cast<size_t>(token >> 3) + 1;
      if (length == 7) {
        if (!nibble_pending) {
          if (in >= size) return false;
          nibble_byte = data[in++];
          length = (nibble_byte & 0x0f) + 7;
          nibble_pending = true;
        } else {
          length = (nibble_byte >> 4) + 7;
          nibble_pending = false;
        }
        if (length == 22) {
          if (in >= size) return false;
          length = static_cast<uint32_t>(data[in++]) + 22;
          if (length == 277) {
            if (size - in < 2) return false;
            length = ReadU16(data + in);
            in += 2;
          }
        }
      }
      // The 16-bit length field is taken modulo 65536 once 3 is added. A
      // match longer than 32771 bytes is valid LZ77 (a long run in a value
      // of up to 65535 bytes), so the only bound is the output buffer.
      length = (length + 3) & 0xffff;
      if (distance > out) return false;
      if (length > output_size - out) return false;
      // Byte by byte: an overlapping match repeats what it has just written.
      const uint8_t* source = output + (out - distance);
      uint8_t* target = output + out;
      for (uint32_t i = 0; i < length; ++i) target[i] = source[i];
      out += length;
    }
  }
  *written = out;
  return true;
}

// Decompresses 7-bit data into `output`, writing exactly `count` characters
// (SevenBitCharacterCount). Returns false when bits are left over.
bool SevenBitDecompress(const uint8_t* data, size_t size, uint8_t* output, size_t count) {
  uint32_t bit_buffer = 0;
  uint32_t bit_count = 0;
  size_t out = 0;
  for (size_t in = 1; in < size; ++in) {
    bit_buffer |= static_cast<uint32_t>(data[in]) << bit_count;
    bit_count += 1;
    if (out < count) output[out] = static_cast<uint8_t>(bit_buffer & 0x7f);
    ++out;
    bit_buffer >>= 7;
    if (bit_count == 7) {
      if (out < count) output[out] = static_cast<uint8_t>(bit_buffer & 0x7f);
      ++out;
      bit_buffer >>= 7;
      bit_count = 0;
    }
  }
  return bit_buffer == 0;
}

// Strict UTF-8 to UTF-16; false on an invalid, overlong or cut sequence.
bool Utf8ToUtf16(const uint8_t* bytes, size_t size, std::u16string& text) {
  text.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    uint32_t code_point = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      code_point = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      code_point = lead & 0x1f;
      extra = 1;
    } else if ((lead & 0xf0) == 0xe0) {
      code_point = lead & 0x0f;
      extra = 2;
    } else if ((lead & 0xf8) == 0xf0) {
      code_point = lead & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (extra > size - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t next = bytes[i + k];
      if ((next & 0xc0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3f);
    }
    static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (code_point < kMinimum[extra] || code_point > 0x10ffff ||
        (code_point >= 0xd800 && code_point <= 0xdfff))
      return false;
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      text.push_back(static_cast<char16_t>(0xd800 + (code_point >> 10)));
      text.push_back(static_cast<char16_t>(0xdc00 + (code_point & 0x3ff)));
    } else {
      text.push_back(static_cast<char16_t>(code_point));
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

int edb_compression_7bit_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                             size_t* uncompressed_data_size, edb_error_t** /*error*/) {
  if (compressed_data == nullptr || uncompressed_data_size == nullptr || compressed_data_size == 0)
    return -1;
  if (compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS) return -1;
  *uncompressed_data_size = SevenBitCharacterCount(compressed_data, compressed_data_size);
  return 1;
}

int edb_compression_7bit_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                                    uint8_t* uncompressed_data, size_t uncompressed_data_size,
                                    edb_error_t** /*error*/) {
  if (compressed_data == nullptr || compressed_data_size == 0) return -1;
  if (compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS) return -1;
  const size_t count = SevenBitCharacterCount(compressed_data, compressed_data_size);
  if (uncompressed_data_size < count || (count > 0 && uncompressed_data == nullptr)) return -1;
  return SevenBitDecompress(compressed_data, compressed_data_size, uncompressed_data, count) ? 1 : -1;
}

int edb_compression_lzxpress_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                                 size_t* uncompressed_data_size, edb_error_t** /*error*/) {
  if (compressed_data == nullptr || uncompressed_data_size == nullptr || compressed_data_size < 3) return -1;
  if (compressed_data[0] != EDB_COMPRESSION_HEADER_LZXPRESS) return -1;
  *uncompressed_data_size = ReadU16(compressed_data + 1);
  return 1;
}

int edb_compression_lzxpress_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                                        uint8_t* uncompressed_data, size_t uncompressed_data_size,
                                        edb_error_t** /*error*/) {
  if (compressed_data == nullptr || compressed_data_size < 3) return -1;
  if (compressed_data[0] != EDB_COMPRESSION_HEADER_LZXPRESS) return -1;
  if (uncompressed_data == nullptr && uncompressed_data_size > 0) return -1;
  size_t written = 0;
  if (!LzxpressDecompress(compressed_data, compressed_data_size, uncompressed_data, uncompressed_data_size,
                          &written))
    return -1;
  if (written < uncompressed_data_size)
    std::memset(uncompressed_data + written, 0, uncompressed_data_size - written);
  return 1;
}

int edb_compression_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                        size_t* uncompressed_data_size, edb_error_t** error) {
  if (compressed_data == nullptr || compressed_data_size == 0) return -1;
  if (compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS)
    return edb_compression_lzxpress_decompress_get_size(compressed_data, compressed_data_size,
                                                        uncompressed_data_size, error);
  return edb_compression_7bit_decompress_get_size(compressed_data, compressed_data_size, uncompressed_data_size,
                                                  error);
}

int edb_compression_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                               uint8_t* uncompressed_data, size_t uncompressed_data_size, edb_error_t** error) {
  if (compressed_data == nullptr || compressed_data_size == 0) return -1;
  if (compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS)
    return edb_compression_lzxpress_decompress(compressed_data, compressed_data_size, uncompressed_data,
                                               uncompressed_data_size, error);
  return edb_compression_7bit_decompress(compressed_data, compressed_data_size, uncompressed_data,
                                         uncompressed_data_size, error);
}

bool edb_compression_decompresses(const uint8_t* compressed_data, size_t compressed_data_size) {
  size_t size = 0;
  if (edb_compression_decompress_get_size(compressed_data, compressed_data_size, &size, nullptr) != 1) return false;
  std::vector<uint8_t> bytes(size);
  return edb_compression_decompress(compressed_data, compressed_data_size, bytes.data(), size, nullptr) == 1;
}

// The text rule. LZXPRESS output of even size is UTF-16LE (the stored bytes
// of a Unicode column). Everything else is taken as UTF-8, with two
// exceptions that keep real texts readable: bytes that are plainly UTF-16LE
// (every high byte zero) stay UTF-16LE even at an odd size (a text cut
// mid-character) or when 7-bit packed with their zero bytes, and 7-bit
// characters are never paired into UTF-16 units, which would turn an
// even-length ASCII text into unrelated characters. Invalid UTF-8 from
// LZXPRESS falls back to UTF-16LE of the even prefix rather than losing the
// value.
bool edb_compression_decompress_to_utf16(const uint8_t* compressed_data, size_t compressed_data_size,
                                         std::u16string& text) {
  text.clear();
  size_t size = 0;
  if (edb_compression_decompress_get_size(compressed_data, compressed_data_size, &size, nullptr) != 1)
    return false;
  std::vector<uint8_t> bytes(size);
  size_t written = size;
  const bool lzxpress = compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS;
  if (lzxpress) {
    // Text is cut where a short stream ends, not padded with zeros.
    if (!LzxpressDecompress(compressed_data, compressed_data_size, bytes.data(), size, &written)) return false;
  } else if (edb_compression_7bit_decompress(compressed_data, compressed_data_size, bytes.data(), size,
                                             nullptr) != 1) {
    return false;
  }
  const uint8_t* data = bytes.data();
  if (lzxpress && written % 2 == 0) {
    edb::AppendUtf16Le(data, written / 2, &text);
    return true;
  }
  if (edb::HighBytesZero(data, written)) {
    edb::AppendUtf16Le(data, written / 2, &text);
    return true;
  }
  if (Utf8ToUtf16(data, written, text)) return true;
  text.clear();
  if (lzxpress && written >= 2) {
    edb::AppendUtf16Le(data, written / 2, &text);
    return true;
  }
  return false;
}

bool edb_compression_decompress_to_utf16(const uint8_t* compressed_data, size_t compressed_data_size,
                                         int32_t codepage, std::u16string& text) {
  // Code page 1200, no code page and pages we do not know: the rule above.
  if (!edb::IsSingleByteCodePage(codepage))
    return edb_compression_decompress_to_utf16(compressed_data, compressed_data_size, text);
  text.clear();
  size_t size = 0;
  if (edb_compression_decompress_get_size(compressed_data, compressed_data_size, &size, nullptr) != 1) return false;
  std::vector<uint8_t> bytes(size);
  size_t written = size;
  if (compressed_data[0] == EDB_COMPRESSION_HEADER_LZXPRESS) {
    if (!LzxpressDecompress(compressed_data, compressed_data_size, bytes.data(), size, &written)) return false;
  } else if (edb_compression_7bit_decompress(compressed_data, compressed_data_size, bytes.data(), size,
                                             nullptr) != 1) {
    return false;
  }
  // The column's text is one byte per character: the decompressed bytes
  // are that text, never UTF-16 units (which would pair two characters
  // into one unrelated, mostly CJK, character).
  return edb::ValueBytesToUtf16(bytes.data(), written, codepage, &text);
}

int edb_compression_get_utf16_string_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                          size_t* utf16_string_size, edb_error_t** /*error*/) {
  if (utf16_string_size == nullptr) return -1;
  std::u16string text;
  if (!edb_compression_decompress_to_utf16(compressed_data, compressed_data_size, text)) return -1;
  *utf16_string_size = text.size() + 1;
  return 1;
}

int edb_compression_copy_to_utf16_string(const uint8_t* compressed_data, size_t compressed_data_size,
                                         char16_t* utf16_string, size_t utf16_string_size,
                                         edb_error_t** /*error*/) {
  if (utf16_string == nullptr) return -1;
  std::u16string text;
  if (!edb_compression_decompress_to_utf16(compressed_data, compressed_data_size, text)) return -1;
  if (utf16_string_size < text.size() + 1) return -1;
  std::memcpy(utf16_string, text.data(), text.size() * sizeof(char16_t));
  utf16_string[text.size()] = 0;
  return 1;
}
