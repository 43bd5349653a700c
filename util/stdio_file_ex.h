// CStdioFileEx: a text file of UTF-16LE with a mark, or of 8-bit text in a
// code page, converted from and to the program's UTF-16 strings.
//
// The PST exporters write the sibling program's per-item instruction file
// through it (UTF-16LE) and create empty UTF-16 body files. The stream is
// always binary: line ends are whatever the caller writes. One thread at a
// time per object.
#pragma once
#include <string>

#include "platform/base/file.h"

class CStdioFileEx : public CStdioFile {
 public:
  // Open flag of this class: the file holds UTF-16LE.
  static constexpr UINT modeWriteUtf16 = 0x200000;

  CStdioFileEx() = default;
  ~CStdioFileEx() override = default;

  // Opens binary. With modeWriteUtf16 the file is UTF-16. A file opened only
  // for reading is UTF-16 when it starts with FF FE. FALSE when it cannot be
  // opened.
  BOOL Open(LPCTSTR path, UINT flags) override;
  // At position 0 a mark first (FF FE for UTF-16, EF BB BF for code page
  // 65001, none otherwise); then the text as UTF-16LE or converted into the
  // code page, a character the code page lacks written as defaultChar.
  void WriteString(LPCTSTR text);
  // One line without its LF (and a CR before it); the mark is skipped on the
  // first read. FALSE at the end of the file with the line empty.
  BOOL ReadString(CString& line);
  ULONGLONG Seek(LONGLONG offset, UINT origin);

  // The code page of 8-bit text; -1 is the ANSI code page (1252).
  void SetCodePage(int code_page) { codePage = code_page; }
  bool IsFileUnicodeText() const { return isUnicodeText; }

 private:
  unsigned EffectiveCodePage() const { return codePage == -1 ? 1252u : unsigned(codePage); }

  BOOL isUnicodeText = FALSE;
  UINT openFlags = 0;
  int codePage = -1;
  char defaultChar = '#';
  bool writeMark = true;
  bool atStart = true;
};
