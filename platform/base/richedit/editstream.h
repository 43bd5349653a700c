// The rich edit control's stream-in interface (EM_STREAMIN with an
// EDITSTREAM), for the one use the program makes of it: RTF streamed into
// the hidden control so that its plain text can be read back. No window is
// involved; StreamInToText gives the text the control would show.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

using LPBYTE = BYTE*;
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* bytes_read);

struct EDITSTREAM {
  DWORD_PTR dwCookie = 0;
  DWORD dwError = 0;
  EDITSTREAMCALLBACK pfnCallback = nullptr;
};

constexpr UINT SF_TEXT = 0x0001;
constexpr UINT SF_RTF = 0x0002;
constexpr UINT SF_UNICODE = 0x0010;
constexpr UINT EM_STREAMIN = 0x0400 + 73;
constexpr UINT EM_STREAMOUT = 0x0400 + 74;

// Pulls the whole stream through its callback (until a call gives 0 bytes
// or returns non-zero, which is kept in dwError) and returns the text the
// control shows: the RTF's plain text for SF_RTF, the bytes read as code
// page 1252 (UTF-16LE for SF_UNICODE) for SF_TEXT. The stream is bounded to
// 256 MiB.
std::u16string StreamInToText(EDITSTREAM& stream, UINT format);
