// CUTF16File: a text file of UTF-16LE with the byte-order mark FF FE.
//
// Preview pages, spooled text bodies and the exporters' files are written
// through it; the exporters open spooled bodies through it so that a leading
// mark is skipped. The stream is always binary: line ends are whatever the
// text holds. One thread at a time per object.
#pragma once
#include <string>

#include "platform/base/file.h"

class CUTF16File : public CStdioFile {
 public:
  CUTF16File() = default;
  ~CUTF16File() override = default;

  // CStdioFile::Open with typeBinary added. For reading, a leading FF FE
  // (isUtf16) or FE FF (isUtf16 and isBigEndian) is skipped; any other start
  // is left in place. FALSE when the file cannot be opened.
  BOOL Open(LPCTSTR path, UINT flags) override;

  // Writes the text as UTF-16LE units (no terminator), preceded by FF FE when
  // the file position is 0. The flag makes no difference.
  void WriteString(LPCTSTR text, BOOL flag = FALSE);
  void WriteUnicode(LPCTSTR text);
  // The narrow text's bytes as they are, without a mark.
  void WriteAnsi(const char* text);

  // Seeks and forgets what the line reader had read ahead.
  ULONGLONG Seek(LONGLONG offset, UINT origin);

  // One line without its CR/LF. A file with a mark is read as UTF-16 in its
  // byte order; one without as CStdioFile reads it. FALSE at the end.
  BOOL ReadString(CString& line);

  BOOL isUtf16 = FALSE;
  BOOL isBigEndian = FALSE;

 private:
  bool FillReadAhead();

  std::u16string read_ahead_;
  size_t read_ahead_pos_ = 0;
  ULONGLONG logical_position_ = 0;
};
