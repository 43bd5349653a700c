#include "util/utf16_file.h"

BOOL CUTF16File::Open(LPCTSTR path, UINT flags) {
  isUtf16 = FALSE;
  isBigEndian = FALSE;
  read_ahead_.clear();
  read_ahead_pos_ = 0;
  logical_position_ = 0;
  if (!CStdioFile::Open(path, (flags & ~UINT(typeText)) | typeBinary)) return FALSE;
  // A file opened for writing only is never probed; a new, empty file opened
  // for reading and writing has no mark to read (its first write adds one).
  if ((flags & modeWrite) || GetLength() < 2) return TRUE;
  unsigned char mark[2] = {0, 0};
  if (Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    isUtf16 = TRUE;
  } else if (mark[0] == 0xFE && mark[1] == 0xFF) {
    isUtf16 = TRUE;
    isBigEndian = TRUE;
  } else {
    CFile::Seek(0, begin);
    return TRUE;
  }
  logical_position_ = 2;
  return TRUE;
}

void CUTF16File::WriteString(LPCTSTR text, BOOL /*flag*/) { WriteUnicode(text); }

void CUTF16File::WriteUnicode(LPCTSTR text) {
  if (GetPosition() == 0) Write("\xFF\xFE", 2);
  // The file is always binary, where the base class writes UTF-16LE units.
  CStdioFile::WriteString(text);
}

void CUTF16File::WriteAnsi(const char* text) {
  if (!text) return;
  const std::string_view bytes(text);
  if (!bytes.empty()) Write(bytes.data(), UINT(bytes.size()));
}

ULONGLONG CUTF16File::Seek(LONGLONG offset, UINT origin) {
  const ULONGLONG result = CFile::Seek(offset, origin);
  logical_position_ = GetPosition();
  read_ahead_.clear();
  read_ahead_pos_ = 0;
  return result;
}

bool CUTF16File::FillReadAhead() {
  unsigned char buffer[4096];
  const UINT got = Read(buffer, sizeof buffer);
  read_ahead_.erase(0, read_ahead_pos_);
  read_ahead_pos_ = 0;
  // An odd last byte cannot form a unit; it is dropped.
  for (UINT i = 0; i + 1 < got; i += 2) {
    const char16_t unit = isBigEndian ? char16_t((buffer[i] << 8) | buffer[i + 1])
                                      : char16_t(buffer[i] | (buffer[i + 1] << 8));
    read_ahead_ += unit;
  }
  return got >= 2;
}

BOOL CUTF16File::ReadString(CString& line) {
  if (!isUtf16) return CStdioFile::ReadString(line);
  line.Empty();
  std::u16string units;
  bool any = false;
  for (;;) {
    if (read_ahead_pos_ >= read_ahead_.size() && !FillReadAhead()) break;
    const char16_t unit = read_ahead_[read_ahead_pos_++];
    logical_position_ += 2;
    any = true;
    if (unit == u'\n') break;
    if (unit == u'\r') {
      // CR LF, or a CR alone, ends the line.
      if (read_ahead_pos_ >= read_ahead_.size()) FillReadAhead();
      if (read_ahead_pos_ < read_ahead_.size() && read_ahead_[read_ahead_pos_] == u'\n') {
        ++read_ahead_pos_;
        logical_position_ += 2;
      }
      break;
    }
    units += unit;
  }
  line = CString(std::move(units));
  return any ? TRUE : FALSE;
}
