// Text values as UTF-16 by code page (see edb_value_text_internal.h).
#include "ese/edb_value_text_internal.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "platform/base/codepage.h"

namespace edb {

namespace {

// Code page 1252 from 0x80 to 0x9f; 0 where the page defines no character.
constexpr char16_t kWindows1252High[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

// Texts of every accepted single- and multi-byte code page read ASCII bytes
// as ASCII, and most stored texts are ASCII or code page 1252: those are
// converted here, without opening a converter per value (which costs more
// than the rest of reading a record). false: leave it to the converter.
bool AsciiCompatible(unsigned codepage) {
  return codepage == 20127 || (codepage >= 28591 && codepage <= 28606) || codepage == 20866 || codepage == 21866 ||
         codepage == 874 || codepage == 932 || codepage == 936 || codepage == 949 || codepage == 950 ||
         (codepage >= 1250 && codepage <= 1258) || codepage == 65001;
}

bool FastSingleByteToUtf16(const uint8_t* bytes, size_t size, unsigned codepage, std::u16string* text) {
  if (!AsciiCompatible(codepage)) return false;
  text->resize(size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[i];
    char16_t unit = byte;
    if (byte >= 0x80) {
      if (codepage == 28591) {
        unit = byte;
      } else if (codepage == 1252) {
        if (byte < 0xa0) unit = kWindows1252High[byte - 0x80];
        if (unit == 0) return false;
      } else {
        return false;
      }
    }
    (*text)[i] = unit;
  }
  return true;
}

}  // namespace

bool IsSingleByteCodePage(int32_t codepage) {
  return codepage == 874 || (codepage >= 1250 && codepage <= 1258) || codepage == 20127 || codepage == 20866 ||
         codepage == 21866 || (codepage >= 28591 && codepage <= 28606);
}

void AppendUtf16LePlain(const uint8_t* bytes, size_t unit_count, std::u16string* text) {
  text->reserve(text->size() + unit_count);
  for (size_t i = 0; i < unit_count; ++i)
    text->push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

void AppendUtf16Le(const uint8_t* bytes, size_t unit_count, std::u16string* text) {
  // Hot path (every UTF-16 text value goes through here): on a
  // little-endian host the stored units are the string's units, copied in
  // one go. AppendUtf16LePlain is the unit-by-unit form a test compares.
  if constexpr (std::endian::native == std::endian::little) {
    const size_t old_size = text->size();
    text->resize(old_size + unit_count);
    if (unit_count > 0) std::memcpy(text->data() + old_size, bytes, unit_count * sizeof(char16_t));
  } else {
    AppendUtf16LePlain(bytes, unit_count, text);
  }
}

bool HighBytesZero(const uint8_t* bytes, size_t size) {
  if (size < 2) return false;
  for (size_t i = 1; i + 1 <= size - (size % 2); i += 2)
    if (bytes[i] != 0) return false;
  return true;
}

bool ValueBytesToUtf16(const uint8_t* bytes, size_t size, int32_t codepage, std::u16string* text) {
  if (text == nullptr || (bytes == nullptr && size > 0)) return false;
  text->clear();
  if (size == 0) return true;
  if (codepage == 1200) {
    if (size % 2 == 0 || HighBytesZero(bytes, size)) {
      AppendUtf16Le(bytes, size / 2, text);
      return true;
    }
    codepage = 65001;
  }
  const unsigned page = codepage <= 0 ? 1252u : static_cast<unsigned>(codepage);
  if (FastSingleByteToUtf16(bytes, size, page, text)) return true;
  text->clear();
  return CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size), page, *text);
}

}  // namespace edb
