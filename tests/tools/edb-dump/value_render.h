// How edb-dump shows one record value as text (see value_render.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "ese/edb.h"

namespace edb_dump {

enum class RenderResult { kNoValue, kValue, kFailed };

// Renders value `value_index` of `record` (a column of `column_type`) into
// `text`. kNoValue when the column has no value; kFailed when the value
// could not be read (`text` is then "!error").
RenderResult RenderValue(edb_record_t* record, int value_index, uint32_t column_type, std::string* text);

// The pieces, for tests of the tool.
std::string EscapeText(const std::string& utf8);
std::string HexBytes(const uint8_t* data, size_t size);
std::string GuidText(const uint8_t* data);  // 16 bytes
// The date-time rule: FILETIME (1601-9999) as ISO-8601 UTC with seven
// fractional digits, else an OLE automation date (1900-2200), else hex.
std::string DateTimeText(uint64_t stored);

}  // namespace edb_dump
