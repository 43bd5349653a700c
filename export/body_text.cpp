#include "export/body_text.h"

#include <string>

#include "platform/base/codepage.h"
#include "platform/base/file.h"

namespace {

// Strict UTF-8 check (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF. A body that passes is taken as UTF-8.
bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    unsigned min_second = 0x80, max_second = 0xBF;
    if (lead < 0x80) { ++i; continue; }
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
    else if (lead == 0xE0) { extra = 2; min_second = 0xA0; }
    else if (lead == 0xED) { extra = 2; max_second = 0x9F; }
    else if (lead >= 0xE1 && lead <= 0xEF) extra = 2;
    else if (lead == 0xF0) { extra = 3; min_second = 0x90; }
    else if (lead >= 0xF1 && lead <= 0xF3) extra = 3;
    else if (lead == 0xF4) { extra = 3; max_second = 0x8F; }
    else return false;
    if (extra > bytes.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned lo = (k == 1) ? min_second : 0x80, hi = (k == 1) ? max_second : 0xBF;
      if (b < lo || b > hi) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::u16string Utf16FromBytes(std::string_view bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

}  // namespace

CString BytesToText(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = Utf8ToUtf16(bytes.substr(3));
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    text = Utf16FromBytes(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    text = Utf16FromBytes(bytes.substr(2), true);
  } else {
    // Spooled text bodies carry stray zero bytes; they are no characters.
    std::string cleaned;
    cleaned.reserve(bytes.size());
    for (char c : bytes)
      if (c != '\0') cleaned.push_back(c);
    if (IsValidUtf8(cleaned)) text = Utf8ToUtf16(cleaned);
    else if (!CodePageToUtf16(cleaned, kAnsiCodePage, text)) text.clear();
  }
  std::erase(text, u'\0');
  return CString(std::move(text));
}

CString ReadBodyFileText(const CString& path) {
  if (path.IsEmpty()) return CString();
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return CString();
  return BytesToText(bytes);
}

bool WriteUtf16BodyFile(const CString& path, const CString& text) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.str().size() * 2);
  for (char16_t unit : text.str()) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return WriteFileAtomically(path, bytes);
}
