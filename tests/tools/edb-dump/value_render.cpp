// edb-dump's rendering of record values: integers in decimal, booleans 0/1,
// floating values with 17 significant digits, date-times as ISO-8601, GUIDs
// in braces, text as escaped UTF-8, binary data as lowercase hex. A long
// value is shown like an inline value of its column's type (its segments
// joined, each decompressed when the value is compressed); a multi value as
// "[v1,v2,...]", each element shown by the column's type.
#include "tests/tools/edb-dump/value_render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ese/edb_compression.h"
#include "ese/edb_long_value.h"
#include "ese/edb_multi_value.h"
#include "ese/edb_table_internal.h"
#include "ese/edb_value_text_internal.h"
#include "platform/base/CString.h"

namespace edb_dump {

namespace {

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// 100-nanosecond ticks since 1970-01-01 as "YYYY-MM-DDTHH:MM:SS.fffffff".
std::string IsoFromUnixTicks(int64_t ticks) {
  constexpr int64_t kTicksPerDay = 864000000000LL;
  int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  if (rest < 0) {
    rest += kTicksPerDay;
    days -= 1;
  }
  const CivilDate date = CivilFromDays(days);
  const int64_t seconds = rest / 10000000;
  const int64_t fraction = rest % 10000000;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%07lld",
                static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(seconds / 3600),
                static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60),
                static_cast<long long>(fraction));
  return buffer;
}

std::string Utf16ToEscapedUtf8(const std::u16string& text) { return EscapeText(Utf16ToUtf8(text)); }

std::string Failed(std::string* text) {
  *text = "!error";
  return *text;
}


template <typename T>
bool ReadLittleEndian(const uint8_t* data, size_t size, T* value) {
  if (size != sizeof(T)) return false;
  std::memcpy(value, data, sizeof(T));  // little-endian host
  return true;
}

// A float or double with the digits that give it back.
std::string FloatDigits(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

// A little-endian number of exactly sizeof(T) bytes: integers in decimal,
// floating point as FloatDigits.
template <typename T>
bool NumberText(const uint8_t* data, size_t size, std::string* text) {
  T value = 0;
  if (!ReadLittleEndian(data, size, &value)) return false;
  if constexpr (std::is_floating_point_v<T>) {
    *text = FloatDigits(static_cast<double>(value));
  } else {
    *text = std::to_string(value);
  }
  return true;
}

// Bytes of one value of `column_type` (a long value's bytes, or one element
// of a multi value) as text; false when they do not fit the type.
bool RenderBytes(uint32_t column_type, int32_t codepage, const uint8_t* data, size_t size, std::string* text) {
  switch (column_type) {
    case EDB_COLUMN_TYPE_BOOLEAN: {
      uint8_t value = 0;
      if (!ReadLittleEndian(data, size, &value)) return false;
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's assignment from a literal.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      *text = value ? "1" : "0";
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      return true;
    }
    case EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED:
      return NumberText<uint8_t>(data, size, text);
    case EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED:
      return NumberText<int16_t>(data, size, text);
    case EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED:
      return NumberText<uint16_t>(data, size, text);
    case EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED:
      return NumberText<int32_t>(data, size, text);
    case EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED:
      return NumberText<uint32_t>(data, size, text);
    case EDB_COLUMN_TYPE_CURRENCY:
    case EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED:
      return NumberText<int64_t>(data, size, text);
    case EDB_COLUMN_TYPE_FLOAT_32BIT:
      return NumberText<float>(data, size, text);
    case EDB_COLUMN_TYPE_DOUBLE_64BIT:
      return NumberText<double>(data, size, text);
    case EDB_COLUMN_TYPE_DATE_TIME: {
      uint64_t value = 0;
      if (!ReadLittleEndian(data, size, &value)) return false;
      *text = DateTimeText(value);
      return true;
    }
    case EDB_COLUMN_TYPE_GUID:
      if (size != 16) return false;
      *text = GuidText(data);
      return true;
    case EDB_COLUMN_TYPE_TEXT:
    case EDB_COLUMN_TYPE_LARGE_TEXT: {
      std::u16string value;
      if (!edb::ValueBytesToUtf16(data, size, codepage, &value)) return false;
      while (!value.empty() && value.back() == u'\0') value.pop_back();
      *text = Utf16ToEscapedUtf8(value);
      return true;
    }
    default:
      *text = HexBytes(data, size);
      return true;
  }
}

// A long value: every segment in order, decompressed one by one when the
// value is stored compressed, then shown like an inline value.
RenderResult RenderLongValue(edb_record_t* record, int value_index, uint32_t column_type, uint8_t flags,
                             std::string* text) {
  edb_long_value_t* long_value = nullptr;
  const int result = edb_record_get_long_value(record, value_index, &long_value, nullptr);
  if (result == 0) return RenderResult::kNoValue;
  if (result != 1) return RenderResult::kFailed;
  std::vector<uint8_t> bytes;
  int segments = 0;
  bool ok = edb_long_value_get_number_of_segments(long_value, &segments, nullptr) == 1;
  for (int i = 0; ok && i < segments; ++i) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ok = edb_long_value_get_segment_data(long_value, i, &data, &size, nullptr) == 1;
    if (!ok) break;
    if (flags & EDB_VALUE_FLAG_COMPRESSED) {
      size_t uncompressed = 0;
      ok = edb_compression_decompress_get_size(data, size, &uncompressed, nullptr) == 1;
      if (!ok) break;
      const size_t at = bytes.size();
      bytes.resize(at + uncompressed);
      ok = edb_compression_decompress(data, size, bytes.data() + at, uncompressed, nullptr) == 1;
    } else {
      bytes.insert(bytes.end(), data, data + size);
    }
  }
  edb_long_value_free(&long_value, nullptr);
  const edb_record_value_t* entry = edb_record_get_value_entry(record, value_index);
  if (!ok || entry == nullptr) return RenderResult::kFailed;
  if (!RenderBytes(column_type, entry->codepage, bytes.data(), bytes.size(), text)) return RenderResult::kFailed;
  return RenderResult::kValue;
}

// A multi value as "[v1,v2,...]".
RenderResult RenderMultiValue(edb_record_t* record, int value_index, uint32_t column_type, std::string* text) {
  edb_multi_value_t* multi_value = nullptr;
  const int result = edb_record_get_multi_value(record, value_index, &multi_value, nullptr);
  if (result == 0) return RenderResult::kNoValue;
  if (result != 1) return RenderResult::kFailed;
  const edb_record_value_t* entry = edb_record_get_value_entry(record, value_index);
  int count = 0;
  bool ok = entry != nullptr && edb_multi_value_get_number_of_values(multi_value, &count, nullptr) == 1;
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's assignment from a literal.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  *text = "[";
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  for (int i = 0; ok && i < count; ++i) {
    std::string element;
    if (column_type == EDB_COLUMN_TYPE_TEXT || column_type == EDB_COLUMN_TYPE_LARGE_TEXT) {
      // Through the reader's text getter: it expands a compressed first element.
      size_t units = 0;
      ok = edb_multi_value_get_value_utf16_string_size(multi_value, i, &units, nullptr) == 1;
      if (!ok) break;
      std::u16string value(units, u'\0');
      ok = edb_multi_value_get_value_utf16_string(multi_value, i, value.data(), units, nullptr) == 1;
      value.resize(units ? units - 1 : 0);
      element = Utf16ToEscapedUtf8(value);
    } else {
      uint32_t type = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      ok = edb_multi_value_get_value(multi_value, i, &type, &data, &size, nullptr) == 1 &&
           RenderBytes(column_type, entry->codepage, data, size, &element);
    }
    if (i > 0) *text += ",";
    *text += element;
  }
  *text += "]";
  edb_multi_value_free(&multi_value, nullptr);
  return ok ? RenderResult::kValue : RenderResult::kFailed;
}

}  // namespace

std::string EscapeText(const std::string& utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\\': escaped += "\\\\"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(2 * size, '\0');
  for (size_t i = 0; i < size; i++) {
    hex[2 * i] = kDigits[data[i] >> 4];
    hex[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return hex;
}

std::string GuidText(const uint8_t* data) {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                data[3], data[2], data[1], data[0], data[5], data[4], data[7], data[6], data[8], data[9], data[10],
                data[11], data[12], data[13], data[14], data[15]);
  return buffer;
}

std::string DateTimeText(uint64_t stored) {
  // FILETIME: 100-ns ticks since 1601-01-01 UTC. 1601..9999 is up to the
  // start of year 10000.
  constexpr uint64_t kFiletimeOf10000 = 2650467744000000000ULL;
  constexpr int64_t kTicks1601To1970 = 116444736000000000LL;
  if (stored < kFiletimeOf10000) return IsoFromUnixTicks(static_cast<int64_t>(stored) - kTicks1601To1970) + "Z";
  // OLE automation date: days since 1899-12-30 as a double (local time, no zone).
  double days = 0;
  std::memcpy(&days, &stored, sizeof(days));
  constexpr double kOle1900 = 2.0;       // 1900-01-01
  constexpr double kOle2201 = 109575.0;  // 2201-01-01
  if (std::isfinite(days) && days >= kOle1900 && days < kOle2201) {
    // OLE dates below 0 count the fraction forwards; here days >= 2.
    const double ticks_since_1899 = std::round(days * 864000000000.0);
    constexpr int64_t kTicks1899To1970 = 25569LL * 864000000000LL;
    return IsoFromUnixTicks(static_cast<int64_t>(ticks_since_1899) - kTicks1899To1970);
  }
  uint8_t bytes[8];
  std::memcpy(bytes, &stored, sizeof(bytes));
  return HexBytes(bytes, sizeof(bytes));
}

RenderResult RenderValue(edb_record_t* record, int value_index, uint32_t column_type, std::string* text) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  text->clear();
  if (edb_record_get_value(record, value_index, &data, &size, &flags, nullptr) != 1) {
    Failed(text);
    return RenderResult::kFailed;
  }
  if (size == 0) return RenderResult::kNoValue;
  if ((flags & EDB_VALUE_FLAG_LONG_VALUE) || (flags & EDB_VALUE_FLAG_MULTI_VALUE)) {
    const RenderResult rendered = (flags & EDB_VALUE_FLAG_MULTI_VALUE)
                                      ? RenderMultiValue(record, value_index, column_type, text)
                                      : RenderLongValue(record, value_index, column_type, flags, text);
    if (rendered == RenderResult::kFailed) Failed(text);
    return rendered;
  }
  int result = -1;
  switch (column_type) {
    case EDB_COLUMN_TYPE_BOOLEAN: {
      uint8_t value = 0;
      result = edb_record_get_value_boolean(record, value_index, &value, nullptr);
#if !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 at -O2 reports an impossible overlap (2^63 bytes at a negative
// offset) inside std::string's assignment from a literal.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      *text = value ? "1" : "0";
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      break;
    }
    case EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED: {
      uint8_t value = 0;
      result = edb_record_get_value_8bit(record, value_index, &value, nullptr);
      *text = std::to_string(value);
      break;
    }
    case EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED:
    case EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED: {
      uint16_t value = 0;
      result = edb_record_get_value_16bit(record, value_index, &value, nullptr);
      *text = column_type == EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED ? std::to_string(static_cast<int16_t>(value))
                                                                   : std::to_string(value);
      break;
    }
    case EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED:
    case EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED: {
      uint32_t value = 0;
      result = edb_record_get_value_32bit(record, value_index, &value, nullptr);
      *text = column_type == EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED ? std::to_string(static_cast<int32_t>(value))
                                                                   : std::to_string(value);
      break;
    }
    case EDB_COLUMN_TYPE_CURRENCY:
    case EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED: {
      uint64_t value = 0;
      result = edb_record_get_value_64bit(record, value_index, &value, nullptr);
      *text = std::to_string(static_cast<int64_t>(value));
      break;
    }
    case EDB_COLUMN_TYPE_FLOAT_32BIT: {
      float value = 0;
      result = edb_record_get_value_floating_point_32bit(record, value_index, &value, nullptr);
      *text = FloatDigits(static_cast<double>(value));
      break;
    }
    case EDB_COLUMN_TYPE_DOUBLE_64BIT: {
      double value = 0;
      result = edb_record_get_value_floating_point_64bit(record, value_index, &value, nullptr);
      *text = FloatDigits(value);
      break;
    }
    case EDB_COLUMN_TYPE_DATE_TIME: {
      uint64_t value = 0;
      result = edb_record_get_value_filetime(record, value_index, &value, nullptr);
      *text = DateTimeText(value);
      break;
    }
    case EDB_COLUMN_TYPE_GUID:
      if (size == 16) {
        *text = GuidText(data);
        result = 1;
      }
      break;
    case EDB_COLUMN_TYPE_TEXT:
    case EDB_COLUMN_TYPE_LARGE_TEXT: {
      size_t units = 0;
      result = edb_record_get_value_utf16_string_size(record, value_index, &units, nullptr);
      if (result == 1) {
        std::u16string value(units, u'\0');
        result = edb_record_get_value_utf16_string(record, value_index, value.data(), units, nullptr);
        value.resize(units ? units - 1 : 0);
        *text = Utf16ToEscapedUtf8(value);
      }
      break;
    }
    case EDB_COLUMN_TYPE_BINARY_DATA:
    case EDB_COLUMN_TYPE_LARGE_BINARY_DATA: {
      size_t binary_size = 0;
      result = edb_record_get_value_binary_data_size(record, value_index, &binary_size, nullptr);
      if (result == 1) {
        std::vector<uint8_t> bytes(binary_size);
        result = edb_record_get_value_binary_data(record, value_index, bytes.data(), bytes.size(), nullptr);
        *text = HexBytes(bytes.data(), bytes.size());
      }
      break;
    }
    default:
      *text = HexBytes(data, size);
      result = 1;
      break;
  }
  if (result == 0) return RenderResult::kNoValue;
  if (result != 1) {
    Failed(text);
    return RenderResult::kFailed;
  }
  return RenderResult::kValue;
}

}  // namespace edb_dump
