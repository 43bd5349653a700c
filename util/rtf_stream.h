// The stream-in callback through which RTF read from a file is handed to
// the rich edit control (platform/base/richedit/editstream.h).
#pragma once
#include "platform/base/richedit/editstream.h"

// cookie: an open CFile*. Reads up to count bytes into buffer, stores the
// number read in *bytes_read and returns 0, so streaming ends when a read
// gives 0 bytes.
DWORD RtfStreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* bytes_read);
