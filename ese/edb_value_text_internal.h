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

// Appends `unit_count` UTF-16LE units read from `bytes` (2 * unit_count bytes).
void AppendUtf16Le(const uint8_t* bytes, size_t unit_count, std::u16string* text);

// True when the bytes read as UTF-16LE text of the Latin-1 range: at least
// one unit, and every high byte of the even-sized prefix zero.
bool HighBytesZero(const uint8_t* bytes, size_t size);

}  // namespace edb
