#include "platform/ui/textdecode.h"

#include <algorithm>

#include "platform/base/CString.h"
#include "platform/base/codepage.h"

namespace tw_ui {
namespace {
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string Utf16ToUtf8Bytes(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  return Utf16ToUtf8(text);
}
}  // namespace

TextEncoding DetectTextEncoding(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return TextEncoding::kUtf8Bom;
  if (starts("\xFF\xFE")) return TextEncoding::kUtf16LeBom;
  if (starts("\xFE\xFF")) return TextEncoding::kUtf16BeBom;
  // UTF-16LE without a mark: mostly Latin text has a zero in most odd bytes
  // and in few even ones.
  size_t sample = std::min<size_t>(bytes.size() & ~size_t{1}, 1024);
  if (sample >= 4) {
    size_t odd_zero = 0, even_zero = 0;
    for (size_t i = 0; i < sample; i += 2) {
      if (bytes[i] == 0) ++even_zero;
      if (bytes[i + 1] == 0) ++odd_zero;
    }
    size_t units = sample / 2;
    if (odd_zero * 10 >= units * 4 && even_zero * 10 < units) return TextEncoding::kUtf16LeNoBom;
  }
  return IsValidUtf8(bytes) ? TextEncoding::kUtf8 : TextEncoding::kCp1252;
}

std::string DecodeTextToUtf8(std::string_view bytes) {
  switch (DetectTextEncoding(bytes)) {
    case TextEncoding::kUtf8Bom: return std::string(bytes.substr(3));
    case TextEncoding::kUtf16LeBom: return Utf16ToUtf8Bytes(bytes.substr(2), false);
    case TextEncoding::kUtf16BeBom: return Utf16ToUtf8Bytes(bytes.substr(2), true);
    case TextEncoding::kUtf16LeNoBom: return Utf16ToUtf8Bytes(bytes, false);
    case TextEncoding::kUtf8: return std::string(bytes);
    case TextEncoding::kCp1252: {
      std::u16string text;
      if (!CodePageToUtf16(bytes, 1252, text)) return std::string(bytes);
      return Utf16ToUtf8(text);
    }
  }
  return std::string(bytes);
}
}  // namespace tw_ui
