#include "platform/base/richedit/editstream.h"

#include <algorithm>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/richedit/rtf_to_text.h"

std::u16string StreamInToText(EDITSTREAM& stream, UINT format) {
  constexpr size_t kMaxStreamBytes = size_t(256) << 20;
  std::string bytes;
  stream.dwError = 0;
  if (!stream.pfnCallback) return {};
  BYTE buffer[4096];
  while (bytes.size() < kMaxStreamBytes) {
    LONG got = 0;
    const DWORD result = stream.pfnCallback(stream.dwCookie, buffer, LONG(sizeof buffer), &got);
    if (result != 0) {
      stream.dwError = result;
      break;
    }
    if (got <= 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), size_t(std::min<LONG>(got, LONG(sizeof buffer))));
  }
  if (format & SF_RTF) return RtfToPlainText(bytes);
  std::u16string text;
  if (format & SF_UNICODE) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
  } else {
    CodePageToUtf16(bytes, kAnsiCodePage, text);
  }
  return text;
}
