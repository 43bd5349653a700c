// Body spoolers of the 2007 and 2010 layouts.
#include "store/body_spool.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ese/edb_long_value.h"
#include "platform/base/paths.h"
#include "platform/base/richedit/rtf_to_text.h"
#include "store/column_numbers.h"
#include "util/rtf_decompress.h"
#include "util/util_globals.h"

CString g_BodyFilePath;
int g_BodyKind = 0;
CString g_RtfBodyText;

namespace {

struct BodyValue {
  uint32_t column_type = 0;
  bool is_text = false;
  std::string bytes;       // stored bytes (long values joined, compressed values decompressed)
  std::u16string text;     // text columns: the decoded text
};

// Reads the value; false when it cannot be read or has no data.
bool ReadBodyValue(edb_record_t* record, int index, edb_error_t** error, BodyValue* value) {
  if (!record || !ColumnFound(index)) return false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_column_type(record, index, &value->column_type, error) != 1) return false;
  if (edb_record_get_value(record, index, &data, &size, &flags, error) != 1 || size == 0) return false;
  value->is_text = value->column_type == EDB_COLUMN_TYPE_TEXT || value->column_type == EDB_COLUMN_TYPE_LARGE_TEXT;
  if ((flags & EDB_VALUE_FLAG_LONG_VALUE) && !(flags & EDB_VALUE_FLAG_MULTI_VALUE)) {
    edb_long_value_t* long_value = nullptr;
    if (edb_record_get_long_value(record, index, &long_value, error) != 1) return false;
    int segments = 0;
    bool complete = edb_long_value_get_number_of_segments(long_value, &segments, error) == 1;
    for (int i = 0; complete && i < segments; ++i) {
      const uint8_t* segment = nullptr;
      size_t segment_size = 0;
      complete = edb_long_value_get_segment_data(long_value, i, &segment, &segment_size, error) == 1;
      if (complete && segment) value->bytes.append(reinterpret_cast<const char*>(segment), segment_size);
    }
    edb_long_value_free(&long_value, nullptr);
    if (!complete) return false;
    if (value->is_text) {
      // Long text columns of the stores are UTF-16LE.
      value->text.assign(value->bytes.size() / 2, u'\0');
      for (size_t i = 0; i < value->text.size(); ++i)
        value->text[i] = static_cast<char16_t>(static_cast<uint8_t>(value->bytes[2 * i]) |
                                               (static_cast<uint8_t>(value->bytes[2 * i + 1]) << 8));
    }
    return true;
  }
  if (value->is_text) {
    size_t units = 0;
    if (edb_record_get_value_utf16_string_size(record, index, &units, error) != 1 || units == 0) return false;
    value->text.assign(units, u'\0');
    if (edb_record_get_value_utf16_string(record, index, value->text.data(), units, error) != 1) return false;
    value->text.resize(Utf16Length(value->text.c_str()));
    return true;
  }
  if (flags & EDB_VALUE_FLAG_COMPRESSED) {
    size_t plain = 0;
    if (edb_record_get_value_binary_data_size(record, index, &plain, error) != 1) return false;
    value->bytes.assign(plain, '\0');
    return edb_record_get_value_binary_data(record, index, reinterpret_cast<uint8_t*>(value->bytes.data()), plain,
                                            error) == 1;
  }
  value->bytes.assign(reinterpret_cast<const char*>(data), size);
  return true;
}

// The stored bytes of a value, not decompressed (the compressed RTF).
bool ReadStoredBytes(edb_record_t* record, int index, edb_error_t** error, std::string* bytes) {
  BodyValue value;
  if (!ReadBodyValue(record, index, error, &value)) return false;
  *bytes = std::move(value.bytes);
  return !bytes->empty();
}

bool WriteFile(const CString& path, const std::string& bytes) {
  FILE* file = std::fopen(path.ToUtf8().c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string Utf16LeBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

CString Spool(const char16_t* name, const std::string& bytes) {
  g_BodyFilePath = PathJoin(g_TempFolder, name);
  return WriteFile(g_BodyFilePath, bytes) ? g_BodyFilePath : CString();
}

}  // namespace

CString SpoolHtmlBody(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBodyValue(record, index, error, &value)) return CString();
  return Spool(u"blank.html", value.is_text ? Utf16LeBytes(value.text) : value.bytes);
}

CString SpoolRtfBody(edb_record_t* record, int index, edb_error_t** error) {
  std::string bytes;
  if (!ReadStoredBytes(record, index, error, &bytes)) return CString();
  g_BodyKind = 3;
  return Spool(u"rtfbody.txt", bytes);
}

CString SpoolTextBody(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBodyValue(record, index, error, &value)) return CString();
  g_BodyKind = 1;
  return Spool(u"textbody.txt", value.is_text ? Utf16ToUtf8(value.text) : value.bytes);
}

CString SpoolColumnText(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBodyValue(record, index, error, &value)) return CString();
  return Spool(u"blank.txt", value.is_text ? std::string("\xff\xfe") + Utf16LeBytes(value.text) : value.bytes);
}

CString SpoolHtmlBodyUtf8(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBodyValue(record, index, error, &value)) return CString();
  g_BodyKind = 2;
  if (value.is_text) return Spool(u"htmlbody.html", Utf16ToUtf8(value.text));
  return Spool(u"htmlbody.html", value.bytes);  // HTML bytes as stored (UTF-8 in the stores)
}

CString ReadRtfBody(edb_record_t* record, int index, edb_error_t** error) {
  std::string compressed;
  if (!ReadStoredBytes(record, index, error, &compressed)) return CString();
  g_BodyKind = 3;
  if (Spool(u"rtfbody.txt", compressed).IsEmpty()) return CString();
  size_t length = 0;
  unsigned char* rtf = DecompressRtf(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size(), &length);
  if (!rtf) return g_BodyFilePath;
  const std::string rtf_text(reinterpret_cast<const char*>(rtf));
  std::free(rtf);
  g_RtfBodyText = RtfToPlainText(CString::FromAnsi(rtf_text));
  g_BodyKind = 1;
  return Spool(u"rtfbody.txt", g_RtfBodyText.ToUtf8());
}

CString RtfToPlainText(const CString& rtf) {
  if (rtf.IsEmpty()) return CString();
  return RtfToPlainTextCString(rtf.ToAnsi());
}
