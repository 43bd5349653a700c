// Record values as text.
//
// A value comes from the reader as (column type, data, size, flags). Its
// flags choose the handling, first rule that applies:
//   plain       flags & 0xFE == 0            by column type
//   compressed  0x02 set, 0x08 clear         decompressed through the getters
//   long        0x04 set, 0x08 clear         segments of the long value
//   multi       0x08 set, 0x04 and 0x10 clear elements of the multi value
//   other       anything else                the raw bytes
// The four conversions differ only in how each kind becomes text; each kind
// has one handler below per conversion.
#include "util/value_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ese/edb_long_value_read.h"
#include "ese/edb_multi_value.h"
#include "platform/base/filetime.h"
#include "platform/base/paths.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

#include "bridge/mregex.h"

namespace {

enum class Conversion { kString, kStringHex, kText };
enum class ValueKind { kPlain, kCompressed, kLong, kMulti, kOther };

struct RawValue {
  uint32_t column_type = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
};

ValueKind Classify(uint8_t flags) {
  if ((flags & 0xFE) == 0) return ValueKind::kPlain;
  const bool compressed = flags & EDB_VALUE_FLAG_COMPRESSED;
  const bool long_value = flags & EDB_VALUE_FLAG_LONG_VALUE;
  const bool multi = flags & EDB_VALUE_FLAG_MULTI_VALUE;
  const bool flag10 = flags & EDB_VALUE_FLAG_0x10;
  if (compressed && !multi) return ValueKind::kCompressed;
  if (long_value && !multi) return ValueKind::kLong;
  if (multi && !long_value && !flag10) return ValueKind::kMulti;
  return ValueKind::kOther;
}

bool ReadRaw(edb_record_t* record, int index, edb_error_t** error, RawValue* value) {
  if (edb_record_get_column_type(record, index, &value->column_type, error) != 1) return false;
  return edb_record_get_value(record, index, &value->data, &value->size, &value->flags, error) == 1;
}

bool IsTextType(uint32_t type) { return type == EDB_COLUMN_TYPE_TEXT || type == EDB_COLUMN_TYPE_LARGE_TEXT; }

// Every non-zero unit, or the units up to the first NUL.
CString NonZeroUnits(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t u : text)
    if (u) out += u;
  return CString(std::move(out));
}
CString UpToNul(const std::u16string& text) { return CString(text.substr(0, text.find(u'\0'))); }

// The value as UTF-16 through the reader's text getters. 0: no data; -1.
int ReadText(edb_record_t* record, int index, edb_error_t** error, std::u16string* text) {
  size_t units = 0;
  const int result = edb_record_get_value_utf16_string_size(record, index, &units, error);
  if (result != 1) return result;
  if (units == 0) return 0;
  std::u16string buffer(units, u'\0');
  if (edb_record_get_value_utf16_string(record, index, buffer.data(), units, error) != 1) return -1;
  *text = std::move(buffer);
  return 1;
}

// The value's bytes through the binary getters (decompressed when needed).
int ReadBinary(edb_record_t* record, int index, edb_error_t** error, std::vector<uint8_t>* bytes) {
  size_t size = 0;
  const int result = edb_record_get_value_binary_data_size(record, index, &size, error);
  if (result != 1) return result;
  bytes->assign(size, 0);
  if (size == 0) return 1;
  return edb_record_get_value_binary_data(record, index, bytes->data(), size, error) == 1 ? 1 : -1;
}

CString Formatted(const char16_t* format, ...) {
  CString text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  return text;
}

// Numbers, booleans and dates of a plain value. True when the type is one
// of them (the text is then set, empty when the getter had no data).
bool PlainScalar(edb_record_t* record, int index, uint32_t type, Conversion conversion, edb_error_t** error,
                 CString* out) {
  *out = CString();
  switch (type) {
    case EDB_COLUMN_TYPE_BOOLEAN: {
      uint8_t v = 0;
      if (edb_record_get_value_boolean(record, index, &v, error) == 1) *out = v ? u"true" : u"false";
      return true;
    }
    case EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED: {
      uint8_t v = 0;
      if (edb_record_get_value_8bit(record, index, &v, error) == 1) *out = Formatted(u"%u", unsigned(v));
      return true;
    }
    case EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED:
    case EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED: {
      uint16_t v = 0;
      if (edb_record_get_value_16bit(record, index, &v, error) == 1)
        *out = type == EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED ? Formatted(u"%i", int(int16_t(v)))
                                                            : Formatted(u"%u", unsigned(v));
      return true;
    }
    case EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED:
    case EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED: {
      uint32_t v = 0;
      if (edb_record_get_value_32bit(record, index, &v, error) == 1)
        *out = type == EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED ? Formatted(u"%I32i", int32_t(v))
                                                            : Formatted(u"%I32u", v);
      return true;
    }
    case EDB_COLUMN_TYPE_CURRENCY:
    case EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED: {
      uint64_t v = 0;
      if (edb_record_get_value_64bit(record, index, &v, error) == 1)
        *out = type == EDB_COLUMN_TYPE_CURRENCY ? Formatted(u"%I64u", (unsigned long long)v)
                                                : Formatted(u"%I64i", (long long)int64_t(v));
      return true;
    }
    case EDB_COLUMN_TYPE_FLOAT_32BIT: {
      float v = 0;
      if (edb_record_get_value_floating_point_32bit(record, index, &v, error) == 1)
        *out = Formatted(u"%f", double(v));
      return true;
    }
    case EDB_COLUMN_TYPE_DOUBLE_64BIT: {
      double v = 0;
      if (edb_record_get_value_floating_point_64bit(record, index, &v, error) == 1) *out = Formatted(u"%f", v);
      return true;
    }
    case EDB_COLUMN_TYPE_DATE_TIME: {
      uint64_t v = 0;
      if (edb_record_get_value_filetime(record, index, &v, error) == 1)
        *out = conversion == Conversion::kText ? FiletimeToUtcText(v) : FiletimeToLocalText(v);
      return true;
    }
    default:
      return false;
  }
}

CString PlainValue(edb_record_t* record, int index, const RawValue& raw, Conversion conversion,
                   edb_error_t** error) {
  CString text;
  if (PlainScalar(record, index, raw.column_type, conversion, error, &text)) return text;
  if (IsTextType(raw.column_type)) {
    std::u16string units;
    if (ReadText(record, index, error, &units) != 1) return CString();
    return conversion == Conversion::kStringHex ? UpToNul(units) : NonZeroUnits(units);
  }
  if (conversion != Conversion::kString) return BytesToHex(raw.data, raw.size);
  if (raw.column_type == EDB_COLUMN_TYPE_LARGE_BINARY_DATA) {
    std::vector<uint8_t> bytes;
    if (ReadBinary(record, index, error, &bytes) != 1) return CString();
    return ManagedByteToString(bytes.data(), bytes.size());
  }
  return ManagedByteToString(raw.data, raw.size);
}

CString CompressedValue(edb_record_t* record, int index, const RawValue& raw, Conversion conversion,
                        edb_error_t** error) {
  if (raw.column_type == EDB_COLUMN_TYPE_LARGE_BINARY_DATA) {
    std::vector<uint8_t> bytes;
    if (ReadBinary(record, index, error, &bytes) != 1) return CString();
    return conversion == Conversion::kText ? BytesToSafeText(bytes.data(), bytes.size())
                                           : ManagedByteToString(bytes.data(), bytes.size());
  }
  if (raw.column_type == EDB_COLUMN_TYPE_LARGE_TEXT) {
    std::u16string units;
    if (ReadText(record, index, error, &units) != 1) return CString();
    return conversion == Conversion::kText ? NonZeroUnits(units) : UpToNul(units);
  }
  return conversion == Conversion::kText ? BytesToHex(raw.data, raw.size) : ManagedByteToString(raw.data, raw.size);
}

// Releases a long value on every path.
struct LongValueHolder {
  edb_long_value_t* value = nullptr;
  ~LongValueHolder() { edb_long_value_free(&value, nullptr); }
};
struct MultiValueHolder {
  edb_multi_value_t* value = nullptr;
  ~MultiValueHolder() { edb_multi_value_free(&value, nullptr); }
};
struct FileHolder {
  FILE* stream = nullptr;
  ~FileHolder() { if (stream) std::fclose(stream); }
};

FILE* OpenForWriting(const CString& path) { return std::fopen(path.ToUtf8().c_str(), "wb"); }

CString SpoolLongValue(int index, edb_long_value_t* long_value, edb_error_t** error) {
  const bool layout_2007 = g_ExchangeVersion == u"2007";
  if (layout_2007 && index != g_ColMsgS7d) return CString();
  CSpoolLock lock;
  const CString path = PathJoin(g_TempFolder, layout_2007 ? u"m_S7d.txt" : u"ccc.txt");
  g_LongValueSpoolPath = path;
  FileHolder file;
  file.stream = OpenForWriting(path);
  if (!file.stream) return CString();
  // The transport headers are written as a Windows text-mode file of
  // printable bytes; other long values byte for byte.
  const auto write = [&](const uint8_t* data, size_t size) {
    if (layout_2007)
      FileWritePrintableBytes(data, size, file.stream, true);
    else
      std::fwrite(data, 1, size, file.stream);
    return true;
  };
  if (edb_long_value_read_segments(long_value, EDB_LONG_VALUE_ANY_SIZE, write, error) != 1) return CString();
  if (!layout_2007) return CString();
  g_LongValueSpooled = u"true";
  return CString(u"true");
}

CString LongValue(edb_record_t* record, int index, Conversion conversion, edb_error_t** error) {
  LongValueHolder holder;
  if (edb_record_get_long_value(record, index, &holder.value, error) != 1) return CString();
  if (conversion == Conversion::kString) return SpoolLongValue(index, holder.value, error);
  std::u16string text;
  const auto append = [&](const uint8_t* data, size_t size) {
    text += (conversion == Conversion::kStringHex ? BytesToHex(data, size) : BytesToSafeText(data, size)).str();
    return true;
  };
  if (edb_long_value_read_segments(holder.value, EDB_LONG_VALUE_ANY_SIZE, append, error) != 1) return CString();
  return CString(std::move(text));
}

// One element of a multi value as UTF-16 (size 0 gives an empty text). -1.
int MultiElementText(edb_multi_value_t* multi, int i, edb_error_t** error, std::u16string* text) {
  size_t units = 0;
  if (edb_multi_value_get_value_utf16_string_size(multi, i, &units, error) != 1) return -1;
  text->clear();
  if (units == 0) return 1;
  text->assign(units, u'\0');
  return edb_multi_value_get_value_utf16_string(multi, i, text->data(), units, error) == 1 ? 1 : -1;
}

CString MultiValue(edb_record_t* record, int index, const RawValue& raw, Conversion conversion,
                   edb_error_t** error) {
  if (conversion == Conversion::kText && !IsTextType(raw.column_type)) return BytesToHex(raw.data, raw.size);
  MultiValueHolder holder;
  if (edb_record_get_multi_value(record, index, &holder.value, error) != 1) return CString();
  int count = 0;
  if (edb_multi_value_get_number_of_values(holder.value, &count, error) != 1) return CString();
  std::u16string out;
  for (int i = 0; i < count; ++i) {
    uint32_t element_type = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (edb_multi_value_get_value(holder.value, i, &element_type, &data, &size, error) != 1) return CString();
    if (conversion == Conversion::kText) {
      std::u16string units;
      if (size && MultiElementText(holder.value, i, error, &units) != 1) return CString();
      out += NonZeroUnits(units).str();
      if (i + 1 < count) out += u"; ";
      continue;
    }
    if (!data || !size) continue;
    if (IsTextType(element_type)) {
      std::u16string units;
      if (MultiElementText(holder.value, i, error, &units) != 1) return CString();
      if (units.empty()) continue;
      if (conversion == Conversion::kStringHex) {
        out += UpToNul(units).str();
      } else {
        for (char16_t u : units) out += u ? u : u' ';
      }
    } else {
      out += BytesToSafeText(data, size).str();
      if (conversion == Conversion::kString) out += u',';
    }
  }
  return CString(std::move(out));
}

std::vector<CString> MultiValueTexts(edb_record_t* record, int index, edb_error_t** error) {
  RawValue raw;
  if (!ReadRaw(record, index, error, &raw) || !IsTextType(raw.column_type) ||
      Classify(raw.flags) != ValueKind::kMulti)
    return {};
  MultiValueHolder holder;
  if (edb_record_get_multi_value(record, index, &holder.value, error) != 1) return {};
  int count = 0;
  if (edb_multi_value_get_number_of_values(holder.value, &count, error) != 1) return {};
  std::vector<CString> texts;
  for (int i = 0; i < count; ++i) {
    std::u16string units;
    if (MultiElementText(holder.value, i, error, &units) != 1) return {};
    CString text = UpToNul(units);
    if (!text.IsEmpty()) texts.push_back(std::move(text));
  }
  return texts;
}

CString Convert(edb_record_t* record, int index, Conversion conversion, edb_error_t** error) {
  if (!record) return CString();
  try {
    if (conversion != Conversion::kString) {
      uint32_t identifier = 0;
      if (edb_record_get_column_identifier(record, index, &identifier, error) != 1) return CString();
    }
    RawValue raw;
    if (!ReadRaw(record, index, error, &raw)) return CString();
    switch (Classify(raw.flags)) {
      case ValueKind::kPlain: return PlainValue(record, index, raw, conversion, error);
      case ValueKind::kCompressed: return CompressedValue(record, index, raw, conversion, error);
      case ValueKind::kLong: return LongValue(record, index, conversion, error);
      case ValueKind::kMulti: return MultiValue(record, index, raw, conversion, error);
      case ValueKind::kOther: break;
    }
    return conversion == Conversion::kText ? BytesToHex(raw.data, raw.size) : ManagedByteToString(raw.data, raw.size);
  } catch (const std::bad_alloc&) {
    return CString();
  }
}

uint64_t ReadU64(const uint8_t* data, char byte_order) {
  uint64_t v = 0;
  if (byte_order == 'b') {
    for (int i = 0; i < 8; ++i) v = (v << 8) | data[i];
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
  }
  return v;
}

// The shared checks of the id and date formatters. Sets *done with the
// result when the value is not an 8-byte plain value to format.
bool ReadIdValue(edb_record_t* record, int index, char byte_order, edb_error_t** error, RawValue* raw,
                 CString* early) {
  *early = CString();
  if (!record || (byte_order != 'b' && byte_order != 'l')) return false;
  if (!ReadRaw(record, index, error, raw)) return false;
  if (raw->column_type != EDB_COLUMN_TYPE_BINARY_DATA && raw->column_type != EDB_COLUMN_TYPE_CURRENCY) return false;
  if ((raw->flags & 0xFE) != 0) {
    *early = BytesToSafeText(raw->data, raw->size);
    return false;
  }
  return raw->data && raw->size == 8;
}

}  // namespace

CString RecordValueToString(edb_record_t* record, int column_index, edb_error_t** error) {
  return Convert(record, column_index, Conversion::kString, error);
}

CString RecordValueToStringHex(edb_record_t* record, int column_index, edb_error_t** error) {
  return Convert(record, column_index, Conversion::kStringHex, error);
}

CString RecordValueToText(edb_record_t* record, int column_index, edb_error_t** error) {
  return Convert(record, column_index, Conversion::kText, error);
}

std::vector<CString> RecordMultiValueTexts(edb_record_t* record, int column_index, edb_error_t** error) {
  if (!record) return {};
  try {
    return MultiValueTexts(record, column_index, error);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

CString RecordTextValueToBstr(edb_record_t* record, int column_index, edb_error_t** error) {
  if (!record) return CString();
  try {
    uint32_t identifier = 0;
    if (edb_record_get_column_identifier(record, column_index, &identifier, error) != 1) return CString();
    RawValue raw;
    if (!ReadRaw(record, column_index, error, &raw)) return CString();
    const ValueKind kind = Classify(raw.flags);
    if (kind == ValueKind::kPlain || kind == ValueKind::kCompressed) {
      if (IsTextType(raw.column_type) && (kind == ValueKind::kPlain || raw.column_type == EDB_COLUMN_TYPE_LARGE_TEXT)) {
        std::u16string units;
        if (ReadText(record, column_index, error, &units) != 1) return CString();
        return UpToNul(units);
      }
      if (raw.column_type == EDB_COLUMN_TYPE_LARGE_BINARY_DATA) {
        std::vector<uint8_t> bytes;
        if (ReadBinary(record, column_index, error, &bytes) != 1) return CString();
        return kind == ValueKind::kPlain ? ManagedByteToString(bytes.data(), bytes.size())
                                         : BytesToSafeText(bytes.data(), bytes.size());
      }
      return kind == ValueKind::kPlain ? ManagedByteToString(raw.data, raw.size) : BytesToSafeText(raw.data, raw.size);
    }
    return BytesToSafeText(raw.data, raw.size);
  } catch (const std::bad_alloc&) {
    return CString();
  }
}

CString Int64ValueToHex(edb_record_t* record, int column_index, char byte_order, edb_error_t** error) {
  RawValue raw;
  CString early;
  if (!ReadIdValue(record, column_index, byte_order, error, &raw, &early)) return early;
  return Formatted(u"%I64x", (unsigned long long)ReadU64(raw.data, byte_order));
}

CString ExchangeIdToText(edb_record_t* record, int column_index, char byte_order, edb_error_t** error) {
  RawValue raw;
  CString early;
  if (!ReadIdValue(record, column_index, byte_order, error, &raw, &early)) return early;
  CString text;
  if (g_FormatRevision == 17) {
    uint8_t counter_bytes[8];
    std::memcpy(counter_bytes, raw.data, 8);
    counter_bytes[0] = counter_bytes[1] = 0;
    CString counter = Formatted(u"%I64x", (unsigned long long)ReadU64(counter_bytes, byte_order));
    counter.MakeUpper();
    const uint8_t replica_bytes[8] = {raw.data[1], raw.data[0], 0, 0, 0, 0, 0, 0};
    CString replica = Formatted(u"%I64x", (unsigned long long)ReadU64(replica_bytes, byte_order)).Left(4);
    while (replica.GetLength() > 1 && replica.Right(1) == u"0") replica = replica.Left(replica.GetLength() - 1);
    text = replica + u"-" + counter;
  } else {
    text = Formatted(u"%I64x", (unsigned long long)ReadU64(raw.data, byte_order));
  }
  g_LastExchangeIdText = text;
  return text;
}

CString FiletimeValueToLocalText(edb_record_t* record, int column_index, char byte_order, edb_error_t** error) {
  RawValue raw;
  CString early;
  if (!ReadIdValue(record, column_index, byte_order, error, &raw, &early)) return early;
  return FiletimeToLocalText(ReadU64(raw.data, byte_order));
}

CString FolderIdToTableName(const CString& id_text) {
  const CString piece = id_text.Mid(1, 14);
  int start = 0;
  while (start < 14 && start < piece.GetLength() && piece.GetAt(start) == u'0') ++start;
  if (start == 14) start = 0;
  CString rest = piece.Mid(start);
  rest.MakeUpper();
  return CString(u"1-") + rest;
}

CString BytesToHex(const unsigned char* bytes, size_t count) {
  if (!bytes) return CString();
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return CString(std::move(out));
}

CString BytesToSafeText(const unsigned char* bytes, size_t count) {
  if (!bytes || count == 0) return CString();
  std::u16string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    if (b == 1 || b == 3 || b == 4 || b == '\'' || b == '\\' || b == '\n' || b == '\r' || b == '\t') {
      out += u',';
    } else if (b == '-' || b == ' ' || b == '/' || b == '#' || b == '&' || b == '.' || (b >= 0x30 && b <= 0x5A) ||
               (b >= 0x5F && b <= 0x7A)) {
      out += char16_t(b);
    }
  }
  return CString(std::move(out));
}

CString Utf16ToBstr(const char16_t* units, size_t count) {
  if (!units || count == 0) return CString();
  std::u16string out;
  for (size_t i = 0; i < count; ++i)
    if (units[i]) out += units[i];
  return CString(std::move(out));
}

CString ManagedByteToString(const unsigned char* bytes, size_t count) {
  try {
    return CMRegex::ByteToString(bytes, int(std::min<size_t>(count, 0x7FFFFFFF)));
  } catch (...) {
    return CString();
  }
}

CString ManagedConvertDateUTCtoLocal(const CString& text) {
  try {
    return CMRegex::ConvertDateUTCtoLocal(text);
  } catch (...) {
    return text;
  }
}

CString FiletimeToUtcText(uint64_t filetime) {
  static const char16_t* const kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  CalendarTime t;
  if (!FiletimeToCalendar(filetime, t) || t.year > 9999 || t.month < 1 || t.month > 12)
    return Formatted(u"(0x%08x 0x%08x)", unsigned(filetime >> 32), unsigned(filetime & 0xFFFFFFFFu));
  return Formatted(u"%s,%02d %04d %02d:%02d:%02d", kMonths[t.month - 1], t.day, t.year, t.hour, t.minute, t.second);
}

CString FiletimeToLocalText(uint64_t filetime) {
  CString text = FiletimeToUtcText(filetime);
  if (text.GetLength() > 22) text = text.Left(21);
  return ManagedConvertDateUTCtoLocal(text);
}

void FileWritePrintableBytes(const unsigned char* bytes, size_t count, FILE* stream, bool text_mode) {
  if (!bytes || !stream) return;
  std::string out;
  out.reserve(count + count / 16);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    if (b < 1 || b > 126) continue;
    if (text_mode && b == '\n') out += '\r';
    out += char(b);
  }
  std::fwrite(out.data(), 1, out.size(), stream);
}
