// CFile and CStdioFile: files as the program's MFC code uses them.
// CFile is always binary. CStdioFile is text mode unless typeBinary is
// given: in text mode, as Windows' C runtime, "\n" is written as "\r\n" and
// "\r\n" read as "\n", and strings go through code page 1252; in binary mode
// strings are written and read as raw UTF-16LE units.
// Failures never throw: Open returns FALSE, Read returns what it read, and a
// failed Write sets HasError(). Paths are program text (UTF-16), converted to
// UTF-8 for the file system.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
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

// What tells a file the run wrote from any file that may stand at its name
// later: its device and inode, its size and its modification time to the
// nanosecond. Taken from the written descriptor before the file is renamed
// into place; compared against what stands at the name at the end.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size_in_bytes = 0;
  std::int64_t modified_ns = 0;
  bool known = false;  // false: nothing was taken
  bool SameFile(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode &&
           size_in_bytes == other.size_in_bytes && modified_ns == other.modified_ns;
  }
};
FileIdentity FileIdentityOf(const struct stat& info);
// fstat of `fd`; not known when it fails.
FileIdentity FileIdentityOfDescriptor(int fd);

// A file written under a temporary name beside its target and renamed over
// the target only when complete, so the target never holds a partial file.
// The temporary name is the target's plus ".part" and six random
// characters, created exclusively (O_EXCL, never through a link), so two
// writers, or a planted file or link of that name, can never share it. The
// folder is opened once, at Create, the way OpenParentFolderWithoutFollowingLinks
// reaches it (below a held folder no level is a link), or for a target that
// is a live WorkFile as the folder that work file was made in, and the
// temporary file is made, renamed and removed relative to that descriptor:
// a link swapped in for the folder meanwhile is never followed. The one
// implementation of that pattern: every one-shot writer (plain bytes, MIME
// messages, compound files) uses it.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Not committed: the temporary file is closed and removed.
  ~AtomicFile();

  // Creates the temporary file beside `target_utf8`. False with errno set
  // (ENOENT / ENOTDIR for a missing folder, ELOOP for a link on the way
  // below a held folder, EACCES, ...) when it cannot.
  bool Create(const std::string& target_utf8);
  // The open temporary file, for writers that take a FILE* or a descriptor
  // (the descriptor stays owned here: never close it).
  FILE* stream() const { return stream_; }
  int fd() const;
  const std::string& temp_path() const { return temp_path_; }
  // Flushes, gives the file the usual mode for new files (0666 & ~umask),
  // takes its identity, closes it and renames it over the target (with
  // kNoReplace only where nothing stands at the target). False with errno
  // set, the temporary file removed and the target untouched when any step
  // fails.
  enum class Replacing { kReplace, kNoReplace };
  bool Commit(Replacing replacing = Replacing::kReplace);
  // Closes and removes the temporary file (the destructor does it too).
  void Discard();
  // The identity of the committed file (not known before Commit).
  const FileIdentity& written() const { return written_; }

 private:
  void CloseFolder();
  FILE* stream_ = nullptr;
  int folder_fd_ = -1;
  std::string target_path_;
  std::string target_leaf_;
  std::string temp_leaf_;
  std::string temp_path_;
  FileIdentity written_;
};

// Writes `bytes` through an AtomicFile: the file under `path` is either the
// old one or the complete new one. False on any failure, with errno set to
// its cause (ENOSPC for a full disk, EACCES, ...).
bool WriteFileAtomically(const CString& path, std::string_view bytes);

// Renames `from` to `to` only when nothing at all stands at `to` (a file,
// a folder, a link, a dangling link): one atomic step
// (renameat2 RENAME_NOREPLACE, or link + unlink where the file system has
// no such rename), so even a writer racing for the same name is never
// replaced. Both folders are reached as OpenParentFolderWithoutFollowingLinks
// reaches them. False with errno set (EEXIST when the name is taken); `from`
// then stays where it was.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// The same step for names relative to folder descriptors (`from` in
// `from_folder`, `to` in `to_folder`): a link standing at either name is
// renamed or refused as a name, never followed.
bool RenameAtWithoutReplacing(int from_folder, const std::string& from, int to_folder, const std::string& to);

// Removes the file at `path` (never a folder), reached without following a
// link below a held folder (a live WorkFile: through the folder it was made
// in). True when it was removed or nothing was there.
bool RemoveFileWithoutFollowingLinks(const std::string& path_utf8);

// Why a file could not be made, for a log line: the system's reason, or for
// a link or a file where a folder should be "a folder on its path is not a
// folder of its own (a link or a file)".
CString FileCannotBeMadeReason(int error_number);

// The work file of an output that must never replace anything: an empty
// file created exclusively beside the wanted name (name + ".part" + six
// random characters, the AtomicFile pattern, in the folder opened once
// without following links), which a writer then writes whole by its path
// (its own rename replaces only this file of ours; an AtomicFile or a
// removal of that path goes through the folder the work file was made
// in, without a second walk to it), and which is published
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
  // The published file's identity, as the AtomicFile that wrote it took it
  // from its descriptor (one written otherwise: as it stood when published).
  const FileIdentity& published() const { return published_; }

 private:
  std::string path_;
  std::string folder_path_;  // the folder path_ lies in, as named
  std::string leaf_;
  int folder_fd_ = -1;
  FileIdentity published_;
};
