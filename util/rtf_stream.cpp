#include "util/rtf_stream.h"

#include "platform/base/file.h"

DWORD RtfStreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* bytes_read) {
  auto* file = reinterpret_cast<CFile*>(cookie);
  LONG got = 0;
  if (file && buffer && count > 0) got = static_cast<LONG>(file->Read(buffer, static_cast<UINT>(count)));
  if (bytes_read) *bytes_read = got;
  return 0;
}
