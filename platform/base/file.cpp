// CFile / CStdioFile over stdio; see file.h.
#include "platform/base/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/codepage.h"

CFile::~CFile() { Close(); }

BOOL CFile::Open(LPCTSTR path, UINT flags) {
  Close();
  error_ = false;
  if (!path || !*path) return FALSE;
  path_ = path;
  text_mode_ = false;
  const std::string name = path_.ToUtf8();
  const UINT access = flags & 0x3;
  const bool create = (flags & modeCreate) != 0;
  const bool no_truncate = (flags & modeNoTruncate) != 0;
  const char* mode = "rb";
  if (access == modeRead) {
    mode = "rb";
  } else if (create && !no_truncate) {
    mode = access == modeWrite ? "wb" : "w+b";
  } else {
    // Open an existing file for writing without truncating; create it when
    // modeCreate|modeNoTruncate asks for that.
    FILE* probe = std::fopen(name.c_str(), "r+b");
    if (!probe && create) probe = std::fopen(name.c_str(), "w+b");
    if (!probe) return FALSE;
    fp_ = probe;
    return TRUE;
  }
  fp_ = std::fopen(name.c_str(), mode);
  return fp_ ? TRUE : FALSE;
}

void CFile::Close() {
  if (fp_) {
    if (std::fclose(fp_) != 0) error_ = true;
    fp_ = nullptr;
  }
}

UINT CFile::Read(void* buffer, UINT count) {
  if (!fp_ || !buffer || count == 0) return 0;
  return static_cast<UINT>(std::fread(buffer, 1, count, fp_));
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  if (!fp_ || !buffer || std::fwrite(buffer, 1, count, fp_) != count) error_ = true;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  if (!fp_) return 0;
  const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  if (fseeko(fp_, static_cast<off_t>(offset), whence) != 0) return GetPosition();
  return GetPosition();
}

ULONGLONG CFile::GetLength() const {
  if (!fp_) return 0;
  std::fflush(fp_);
  struct stat st{};
  if (fstat(fileno(fp_), &st) != 0) return 0;
  return static_cast<ULONGLONG>(st.st_size);
}

ULONGLONG CFile::GetPosition() const {
  if (!fp_) return 0;
  const off_t pos = ftello(fp_);
  return pos < 0 ? 0 : static_cast<ULONGLONG>(pos);
}

void CFile::Flush() {
  if (fp_ && std::fflush(fp_) != 0) error_ = true;
}

BOOL CStdioFile::Open(LPCTSTR path, UINT flags) {
  if (!CFile::Open(path, flags)) return FALSE;
  text_mode_ = (flags & typeBinary) == 0;
  return TRUE;
}

void CStdioFile::WriteString(LPCTSTR text) {
  if (!text) return;
  const std::u16string_view view(text);
  if (!text_mode_) {
    std::string bytes;
    bytes.reserve(view.size() * 2);
    for (char16_t c : view) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    Write(bytes.data(), static_cast<UINT>(bytes.size()));
    return;
  }
  std::string ansi;
  Utf16ToCodePage(view, kAnsiCodePage, ansi);
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 16);
  for (char c : ansi) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  Write(out.data(), static_cast<UINT>(out.size()));
}

BOOL CStdioFile::ReadString(CString& line) {
  line.Empty();
  if (!fp_) return FALSE;
  if (!text_mode_) {
    std::u16string units;
    bool any = false;
    for (;;) {
      unsigned char two[2];
      if (std::fread(two, 1, 2, fp_) != 2) break;
      any = true;
      const char16_t c = static_cast<char16_t>(two[0] | (two[1] << 8));
      if (c == u'\n') break;
      units.push_back(c);
    }
    if (!units.empty() && units.back() == u'\r') units.pop_back();
    line = CString(std::move(units));
    return any ? TRUE : FALSE;
  }
  std::string bytes;
  bool any = false;
  int c;
  while ((c = std::fgetc(fp_)) != EOF) {
    any = true;
    if (c == '\n') break;
    bytes.push_back(static_cast<char>(c));
  }
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  std::u16string text;
  CodePageToUtf16(bytes, kAnsiCodePage, text);
  line = CString(std::move(text));
  return any ? TRUE : FALSE;
}

bool IsRegularFileOrLinkToOne(const std::string& path_utf8, std::string* why) {
  struct stat st{};
  // stat follows symbolic links: a link counts by what it ends at.
  if (::stat(path_utf8.c_str(), &st) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file";
    return false;
  }
  return true;
}

bool ReadWholeFile(const CString& path, std::string& bytes) {
  bytes.clear();
  const std::string name = path.ToUtf8();
  if (!IsRegularFileOrLinkToOne(name)) return false;
  FILE* fp = std::fopen(name.c_str(), "rb");
  if (!fp) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) bytes.append(buffer, n);
  const bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& target_utf8) {
  Discard();
  std::string temp = target_utf8 + ".partXXXXXX";
  const int fd = mkstemp(temp.data());  // O_CREAT | O_EXCL: a fresh file or nothing
  if (fd < 0) return false;
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }
  target_ = target_utf8;
  temp_path_ = std::move(temp);
  return true;
}

int AtomicFile::fd() const { return stream_ ? fileno(stream_) : -1; }

bool AtomicFile::Commit() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  // mkstemp makes the file 0600; output files get the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = std::fflush(stream_) == 0 && fchmod(fileno(stream_), 0666 & ~mask) == 0;
  int err = ok ? 0 : errno;
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  stream_ = nullptr;
  if (ok && std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  target_.clear();
  errno = err;
  return ok;
}

void AtomicFile::Discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  target_.clear();
}

bool WriteFileAtomically(const CString& path, std::string_view bytes) {
  int error = 0;
  {
    AtomicFile file;
    if (!file.Create(path.ToUtf8())) return false;
    if (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) == bytes.size()) {
      if (file.Commit()) return true;
    }
    error = errno;  // the write's or the commit's cause (ENOSPC on a full disk)
  }  // the temporary file is removed here, which must not change errno
  errno = error != 0 ? error : EIO;
  return false;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the no-replace rename: a new link fails on any
  // name that exists just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

WorkFile::WorkFile(const std::string& wanted_utf8) {
  std::string name = wanted_utf8 + ".partXXXXXX";
  const int fd = mkstemp(name.data());  // O_CREAT | O_EXCL: a fresh file of ours or nothing
  if (fd < 0) return;
  // Left at mkstemp's 0600: the writer's own commit (an AtomicFile renamed
  // over this file) brings the file that is published, with its mode.
  ::close(fd);
  path_ = std::move(name);
}

WorkFile::~WorkFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool WorkFile::Publish(CString* name, const std::function<CString()>& next_name, CString* why) {
  CString reason = u"no free name for the file";
  for (int attempt = 0; attempt < 10000 && !path_.empty() && !name->IsEmpty(); ++attempt) {
    if (RenameWithoutReplacing(path_, name->ToUtf8())) {
      path_.clear();
      return true;
    }
    if (errno != EEXIST) {
      reason = *name + u": " + CString::FromUtf8(std::strerror(errno));
      break;
    }
    // Taken since the name was handed out (another writer, another run);
    // a rule that hands out the same name again has no other to give.
    if (!next_name) break;
    const CString taken = *name;
    *name = next_name();
    if (*name == taken) break;
  }
  if (path_.empty()) reason = u"the work file could not be made";
  if (why) *why = reason;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  return false;
}
