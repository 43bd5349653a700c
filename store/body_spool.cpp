// Body spoolers of the 2007 and 2010 layouts.
#include "store/body_spool.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ese/edb_long_value_read.h"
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

// How the last spooler fared, for callers that must tell a body that is not
// there from one that is there but could not be spooled.
BodySpoolOutcome g_LastOutcome = BodySpoolOutcome::kAbsent;

// A long text value joined from its segments, decoded by the column's code
// page the way the reader decodes an inline text of the same column (code
// page 1200 is UTF-16LE, a code-page-1252 column one byte per character).
bool DecodeLongText(edb_record_t* record, int index, BodyValue* value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(value->bytes.data());
  if (edb_record_value_bytes_to_utf16(record, index, bytes, value->bytes.size(), &value->text, nullptr) != 1)
    return false;
  while (!value->text.empty() && value->text.back() == u'\0') value->text.pop_back();
  return true;
}

// Reads the value: kAbsent when the record or column is missing or the
// value has no data; kFailed when a value is there but cannot be read
// (damaged bytes, an unreadable long value or segment, text that does not
// convert).
BodySpoolOutcome ReadBodyValue(edb_record_t* record, int index, edb_error_t** error, BodyValue* value) {
  if (!record || !ColumnFound(index)) return BodySpoolOutcome::kAbsent;
  int values = 0;
  if (edb_record_get_number_of_values(record, &values, error) != 1 || index >= values) return BodySpoolOutcome::kAbsent;
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_column_type(record, index, &value->column_type, error) != 1) return BodySpoolOutcome::kFailed;
  if (edb_record_get_value(record, index, &data, &size, &flags, error) != 1) return BodySpoolOutcome::kFailed;
  if (size == 0) return BodySpoolOutcome::kAbsent;
  value->is_text = value->column_type == EDB_COLUMN_TYPE_TEXT || value->column_type == EDB_COLUMN_TYPE_LARGE_TEXT;
  if ((flags & EDB_VALUE_FLAG_LONG_VALUE) && !(flags & EDB_VALUE_FLAG_MULTI_VALUE)) {
    const int read = edb_record_get_long_value_data(record, index, EDB_LONG_VALUE_ANY_SIZE, &value->bytes, error);
    if (read == 0) return BodySpoolOutcome::kAbsent;
    if (read != 1) return BodySpoolOutcome::kFailed;
    if (value->is_text && !DecodeLongText(record, index, value)) return BodySpoolOutcome::kFailed;
    return value->bytes.empty() ? BodySpoolOutcome::kAbsent : BodySpoolOutcome::kSpooled;
  }
  if (value->is_text) {
    size_t units = 0;
    const int sized = edb_record_get_value_utf16_string_size(record, index, &units, error);
    if (sized == 0) return BodySpoolOutcome::kAbsent;
    if (sized != 1) return BodySpoolOutcome::kFailed;
    value->text.assign(units, u'\0');
    if (edb_record_get_value_utf16_string(record, index, value->text.data(), units, error) != 1)
      return BodySpoolOutcome::kFailed;
    value->text.resize(Utf16Length(value->text.c_str()));
    return BodySpoolOutcome::kSpooled;
  }
  if (flags & EDB_VALUE_FLAG_COMPRESSED) {
    size_t plain = 0;
    if (edb_record_get_value_binary_data_size(record, index, &plain, error) != 1) return BodySpoolOutcome::kFailed;
    value->bytes.assign(plain, '\0');
    if (edb_record_get_value_binary_data(record, index, reinterpret_cast<uint8_t*>(value->bytes.data()), plain,
                                         error) != 1)
      return BodySpoolOutcome::kFailed;
    return BodySpoolOutcome::kSpooled;
  }
  value->bytes.assign(reinterpret_cast<const char*>(data), size);
  return BodySpoolOutcome::kSpooled;
}

// Reads the value and records how the read went; true when it was read.
bool ReadBody(edb_record_t* record, int index, edb_error_t** error, BodyValue* value) {
  g_LastOutcome = ReadBodyValue(record, index, error, value);
  return g_LastOutcome == BodySpoolOutcome::kSpooled;
}

// The stored bytes of a value, not decompressed (the compressed RTF).
bool ReadStoredBytes(edb_record_t* record, int index, edb_error_t** error, std::string* bytes) {
  BodyValue value;
  if (!ReadBody(record, index, error, &value)) return false;
  *bytes = std::move(value.bytes);
  if (bytes->empty()) g_LastOutcome = BodySpoolOutcome::kAbsent;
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

// The bytes a text-mode file receives: every line feed written as CR LF.
// A line that already ends in CR LF keeps it (bodies are stored that way),
// so no line ever ends in CR CR LF.
std::string TextModeBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

// A value that is no text column: its non-zero bytes (the UTF-16LE of plain
// ASCII text comes out as that text).
std::string NonZeroBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\0') out += c;
  return out;
}

CString Spool(const char16_t* name, const std::string& bytes) {
  g_BodyFilePath = PathJoin(g_TempFolder, name);
  if (WriteFile(g_BodyFilePath, bytes)) return g_BodyFilePath;
  g_LastOutcome = BodySpoolOutcome::kFailed;
  return CString();
}

}  // namespace

CString SpoolHtmlBody(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBody(record, index, error, &value)) return CString();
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
  if (!ReadBody(record, index, error, &value)) return CString();
  g_BodyKind = 1;
  return Spool(u"textbody.txt", TextModeBytes(value.is_text ? Utf16ToUtf8(value.text) : NonZeroBytes(value.bytes)));
}

CString SpoolColumnText(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBody(record, index, error, &value)) return CString();
  return Spool(u"blank.txt", value.is_text ? std::string("\xff\xfe") + Utf16LeBytes(value.text) : value.bytes);
}

CString SpoolHtmlBodyUtf8(edb_record_t* record, int index, edb_error_t** error) {
  BodyValue value;
  if (!ReadBody(record, index, error, &value)) return CString();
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
  // The file holds plain text only once the rewrite has succeeded; until
  // then it is still the compressed RTF (or a partial text) and the kind
  // stays 3, the outcome failed.
  const CString path = Spool(u"rtfbody.txt", g_RtfBodyText.ToUtf8());
  if (!path.IsEmpty()) g_BodyKind = 1;
  return path;
}

BodySpoolOutcome LastBodySpoolOutcome() { return g_LastOutcome; }

BodySpoolOutcome ProbeBodyValue(edb_record_t* record, int index) {
  BodyValue value;
  ReadBody(record, index, nullptr, &value);
  return g_LastOutcome;
}

CString RtfToPlainText(const CString& rtf) {
  if (rtf.IsEmpty()) return CString();
  return RtfToPlainTextCString(rtf.ToAnsi());
}
