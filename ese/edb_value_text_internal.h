// Inside the ESE reader: the bytes of a text value (not compressed) as
// UTF-16, by the column's code page. Shared by the record and multi-value
// text getters so that one text reads alike wherever it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace edb {

// Code page 1200: UTF-16LE when the size is even; an odd size is a UTF-16LE
// text cut mid-character when its high bytes say so, else UTF-8. Any other
// code page (0 meaning 1252) goes through the code-page tables. false when
// the code page is unknown or the bytes cannot be converted.
bool ValueBytesToUtf16(const uint8_t* bytes, size_t size, int32_t codepage, std::u16string* text);

// True for the single-byte code pages among those the reader accepts for
// text columns (874, 1250 to 1258, 20127, 20866, 21866, 28591 to 28606):
// one byte is one character. Not 1200 (UTF-16), 932 or 936 (double-byte).
bool IsSingleByteCodePage(int32_t codepage);

// Appends `unit_count` UTF-16LE units read from `bytes` (2 * unit_count bytes).
// AppendUtf16Le is the fast form (one copy on little-endian hosts);
// AppendUtf16LePlain the plain unit-by-unit one, kept for a test to compare.
void AppendUtf16Le(const uint8_t* bytes, size_t unit_count, std::u16string* text);
void AppendUtf16LePlain(const uint8_t* bytes, size_t unit_count, std::u16string* text);

// True when the bytes read as UTF-16LE text of the Latin-1 range: at least
// one unit, and every high byte of the even-sized prefix zero.
bool HighBytesZero(const uint8_t* bytes, size_t size);

}  // namespace edb
