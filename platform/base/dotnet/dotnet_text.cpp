// Encodings and File.WriteAllText of the .NET stand-in.
#include "platform/base/dotnet/dotnet_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/CString.h"
#include "platform/base/dotnet/dotnet_object.h"

namespace dotnet {

namespace {

[[noreturn]] void ThrowIo(int err, const std::u16string& path) {
  const std::u16string where = u" '" + path + u"'.";
  if (err == ENOENT || err == ENOTDIR)
    throw SystemException(u"System.IO.DirectoryNotFoundException", u"Could not find a part of the path" + where);
  if (err == EACCES || err == EPERM || err == EROFS || err == EISDIR)
    throw SystemException(u"System.UnauthorizedAccessException", u"Access to the path" + where + u" is denied.");
  throw SystemException(u"System.IO.IOException",
                        CString::FromUtf8(std::strerror(err)).str() + where);
}

}  // namespace

void WriteAllText(const std::u16string& path, std::u16string_view text, TextEncoding encoding) {
  if (path.empty()) throw ArgumentException(u"Empty path name is not legal.", u"path");
  std::string bytes;
  if (encoding == TextEncoding::kUtf8) {
    bytes = "\xEF\xBB\xBF" + Utf16ToUtf8(text);
  } else {
    bytes.reserve(2 + text.size() * 2);
    bytes += "\xFF\xFE";
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  }
  const std::string native = Utf16ToUtf8(path);
  std::FILE* f = std::fopen(native.c_str(), "wb");
  if (!f) ThrowIo(errno, path);
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_errno = errno;
  if (std::fclose(f) != 0 || written != bytes.size()) ThrowIo(written != bytes.size() ? write_errno : errno, path);
}

bool IsValidUtf8(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    size_t need;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; }
    else return false;
    if (need > in.size() - i - 1) return false;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i + (big_endian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(bytes[i + (big_endian ? 0 : 1)]);
    out.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return out;
}

// UTF-16LE without a mark: most characters of a Western text have a zero
// high byte, and a single-byte text has almost no zero bytes at all.
bool LooksLikeUtf16Le(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  size_t pairs = bytes.size() / 2, odd_zero = 0, even_zero = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == 0) ++even_zero;
    if (bytes[i + 1] == 0) ++odd_zero;
  }
  return odd_zero * 10 >= pairs * 4 && even_zero * 10 < pairs * 2;
}

}  // namespace

std::u16string DecodeBodyText(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = DecodeUtf16(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    text = DecodeUtf16(bytes.substr(2), true);
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = Utf8ToUtf16(bytes.substr(3));
  } else if (LooksLikeUtf16Le(bytes)) {
    text = DecodeUtf16(bytes, false);
  } else if (IsValidUtf8(bytes)) {
    text = Utf8ToUtf16(bytes);
  } else {
    text = CString::FromAnsi(bytes).str();
  }
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != 0) out.push_back(c);
  return out;
}

}  // namespace dotnet
