// CFile and CStdioFile: files as the program's MFC code uses them.
// CFile is always binary. CStdioFile is text mode unless typeBinary is
// given: in text mode, as Windows' C runtime, "\n" is written as "\r\n" and
// "\r\n" read as "\n", and strings go through code page 1252; in binary mode
// strings are written and read as raw UTF-16LE units.
// Failures never throw: Open returns FALSE, Read returns what it read, and a
// failed Write sets HasError(). Paths are program text (UTF-16), converted to
// UTF-8 for the file system.
#pragma once
#include <cstdio>
#include <string>

#include "platform/base/CString.h"

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  virtual BOOL Open(LPCTSTR path, UINT flags);
  virtual void Close();
  bool IsOpen() const { return fp_ != nullptr; }

  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);
  ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  ULONGLONG GetLength() const;
  ULONGLONG GetPosition() const;
  void Flush();
  CString GetFilePath() const { return path_; }
  // True once any write failed (disk full, closed file, ...).
  bool HasError() const { return error_; }

 protected:
  FILE* fp_ = nullptr;
  CString path_;
  bool text_mode_ = false;
  bool error_ = false;
};

class CStdioFile : public CFile {
 public:
  BOOL Open(LPCTSTR path, UINT flags) override;
  // Writes the text (text mode: code page 1252 with CR LF line ends;
  // binary mode: UTF-16LE units as they are).
  void WriteString(LPCTSTR text);
  // Reads one line without its line end into `line`; FALSE at end of file
  // with nothing read.
  BOOL ReadString(CString& line);
};

// Reads a whole file into `bytes`; false when it cannot be opened or read.
bool ReadWholeFile(const CString& path, std::string& bytes);
// Writes `bytes` to a temporary name beside `path` and renames it over
// `path` when complete, so no partial file is ever left under the name.
bool WriteFileAtomically(const CString& path, std::string_view bytes);
