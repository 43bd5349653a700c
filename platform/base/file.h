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
#include <functional>
#include <string>
#include <string_view>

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

// True when the path names a regular file, or a symbolic link that ends at
// one. Anything else (a folder, a FIFO, a device, a socket) would block or
// misbehave in open() and read(): every place that opens a path the user
// chose asks this first. False with the reason in *why ("not a regular
// file", or the system's text such as "No such file or directory").
bool IsRegularFileOrLinkToOne(const std::string& path_utf8, std::string* why = nullptr);

// Reads a whole file into `bytes`; false when it cannot be opened or read
// (also for anything but a regular file).
bool ReadWholeFile(const CString& path, std::string& bytes);

// A file written under a temporary name beside its target and renamed over
// the target only when complete, so the target never holds a partial file.
// The temporary name is the target's plus ".partXXXXXX", created
// exclusively (mkstemp), so two writers, or a planted file or link of that
// name, can never share it. The one implementation of that pattern: every
// one-shot writer (plain bytes, MIME messages, compound files) uses it.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Not committed: the temporary file is closed and removed.
  ~AtomicFile();

  // Creates the temporary file beside `target_utf8`. False with errno set
  // (ENOENT / ENOTDIR for a missing folder, EACCES, ...) when it cannot.
  bool Create(const std::string& target_utf8);
  // The open temporary file, for writers that take a FILE* or a descriptor
  // (the descriptor stays owned here: never close it).
  FILE* stream() const { return stream_; }
  int fd() const;
  const std::string& temp_path() const { return temp_path_; }
  // Flushes, gives the file the usual mode for new files (0666 & ~umask),
  // closes it and renames it over the target. False with errno set, the
  // temporary file removed and the target untouched when any step fails.
  bool Commit();
  // Closes and removes the temporary file (the destructor does it too).
  void Discard();

 private:
  FILE* stream_ = nullptr;
  std::string target_;
  std::string temp_path_;
};

// Writes `bytes` through an AtomicFile: the file under `path` is either the
// old one or the complete new one. False on any failure, with errno set to
// its cause (ENOSPC for a full disk, EACCES, ...).
bool WriteFileAtomically(const CString& path, std::string_view bytes);

// Renames `from` to `to` only when nothing at all stands at `to` (a file,
// a folder, a link, a dangling link): one atomic step
// (renameat2 RENAME_NOREPLACE, or link + unlink where the file system has
// no such rename), so even a writer racing for the same name is never
// replaced. False with errno set (EEXIST when the name is taken); `from`
// then stays where it was.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// The work file of an output that must never replace anything: an empty
// file created exclusively beside the wanted name (name + ".partXXXXXX",
// the AtomicFile pattern), which a writer then writes whole by its path
// (its own rename replaces only this file of ours), and which is published
// under the wanted name, or the export's next free name when another
// writer took that one first. Removed when dropped unpublished. The writer
// is expected to replace it whole (AtomicFile), which also gives the
// published file the usual mode of new files.
class WorkFile {
 public:
  // Creates the work file beside `wanted_utf8`; path() is "" (errno set)
  // when it cannot be made.
  explicit WorkFile(const std::string& wanted_utf8);
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile();

  const std::string& path() const { return path_; }
  // Publishes the written file under *name, trying next_name() in turn
  // while a name is taken (at most 10,000 names; an empty name ends the
  // search). True with *name set to the name it got; false with *why
  // (the work file is then removed). Never replaces anything.
  bool Publish(CString* name, const std::function<CString()>& next_name, CString* why);

 private:
  std::string path_;
};
