#include "util/stdio_file_ex.h"

#include "platform/base/codepage.h"

BOOL CStdioFileEx::Open(LPCTSTR path, UINT flags) {
  isUnicodeText = (flags & modeWriteUtf16) ? TRUE : FALSE;
  openFlags = (flags & ~UINT(typeText) & ~modeWriteUtf16) | typeBinary;
  atStart = true;
  const BOOL opened = CStdioFile::Open(path, openFlags);
  if (!opened || (flags & (modeCreate | modeWrite))) return opened;
  unsigned char mark[2] = {0, 0};
  isUnicodeText = (Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) ? TRUE : FALSE;
  Seek(0, begin);
  return opened;
}

ULONGLONG CStdioFileEx::Seek(LONGLONG offset, UINT origin) {
  atStart = true;
  return CFile::Seek(offset, origin);
}

void CStdioFileEx::WriteString(LPCTSTR text) {
  std::string bytes;
  if (writeMark && GetPosition() == 0) {
    if (isUnicodeText)
      bytes = "\xFF\xFE";
    else if (codePage == int(kUtf8CodePage))
      bytes = "\xEF\xBB\xBF";
  }
  const std::u16string_view view(text ? text : u"");
  if (isUnicodeText) {
    for (char16_t unit : view) {
      bytes += char(unit & 0xFF);
      bytes += char(unit >> 8);
    }
  } else if (!view.empty()) {
    std::string converted;
    if (codePage == int(kUtf8CodePage))
      Utf16ToCodePage(view, kUtf8CodePage, converted);
    else
      Utf16ToCodePage(view, EffectiveCodePage(), converted, defaultChar);
    bytes += converted;
  }
  if (!bytes.empty()) Write(bytes.data(), UINT(bytes.size()));
}

BOOL CStdioFileEx::ReadString(CString& line) {
  line.Empty();
  if (!IsOpen()) return FALSE;
  if (atStart && GetPosition() == 0) {
    if (isUnicodeText) {
      unsigned char mark[2];
      if (Read(mark, 2) != 2 || mark[0] != 0xFF || mark[1] != 0xFE) CFile::Seek(0, begin);
    } else if (codePage == int(kUtf8CodePage)) {
      // Only a real mark is skipped: a UTF-8 file without one keeps its
      // first characters.
      unsigned char mark[3];
      if (Read(mark, 3) != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF) CFile::Seek(0, begin);
    }
  }
  atStart = false;
  bool any = false;
  if (isUnicodeText) {
    std::u16string units;
    unsigned char two[2];
    while (Read(two, 2) == 2) {
      any = true;
      const char16_t unit = char16_t(two[0] | (two[1] << 8));
      if (unit == u'\n') break;
      units += unit;
    }
    if (!units.empty() && units.back() == u'\r') units.pop_back();
    line = CString(std::move(units));
    return any ? TRUE : FALSE;
  }
  std::string bytes;
  unsigned char one;
  while (Read(&one, 1) == 1) {
    any = true;
    if (one == '\n') break;
    bytes += char(one);
  }
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  std::u16string text;
  CodePageToUtf16(bytes, EffectiveCodePage(), text);
  line = CString(std::move(text));
  return any ? TRUE : FALSE;
}
