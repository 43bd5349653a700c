// CFile / CStdioFile over stdio; see file.h.
#include "platform/base/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/held_folder.h"
#include "platform/base/part_files.h"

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

FileIdentity FileIdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size_in_bytes = info.st_size;
  identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  identity.known = true;
  return identity;
}

FileIdentity FileIdentityOfDescriptor(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return FileIdentity();
  return FileIdentityOf(info);
}

namespace {

// A work file alive in this process: the folder it was made in (the
// WorkFile's descriptor) and the identity of the file an AtomicFile
// committed over it. The writers between them know only the path: the
// file is reached again through that folder, and its identity must come
// from the written descriptor.
struct LiveWorkFile {
  int folder_fd = -1;
  FileIdentity committed;
};
std::mutex g_work_files_mutex;
std::map<std::string, LiveWorkFile> g_work_files;

void NoteCommitted(const std::string& target, const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(g_work_files_mutex);
  const auto found = g_work_files.find(target);
  if (found != g_work_files.end()) found->second.committed = identity;
}

// The folder `path` lies in, opened for making, renaming and removing
// files relative to it: for a work file alive here, a copy of the
// descriptor of the folder it was made in (no walk, and where the work
// file is even when a link has been swapped in for that folder since);
// else as OpenParentFolderWithoutFollowingLinks reaches it. *leaf gets
// the last level. -1 with errno.
int OpenFolderOf(const std::string& path, std::string* leaf) {
  {
    std::lock_guard<std::mutex> lock(g_work_files_mutex);
    const auto found = g_work_files.find(path);
    if (found != g_work_files.end()) {
      const size_t slash = path.rfind('/');
      *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
      return fcntl(found->second.folder_fd, F_DUPFD_CLOEXEC, 0);
    }
  }
  return OpenParentFolderWithoutFollowingLinks(path, leaf);
}

// Creates a work name of `leaf` (NewPartFileName) in `folder` exclusively
// (never through a link); the descriptor, with the name in *made. -1 with
// errno.
int CreateExclusiveBeside(int folder, const std::string& leaf, std::string* made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *made = NewPartFileName(leaf);
    const int fd = ::openat(folder, made->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The path of `leaf` in the folder `path` lies in, as named.
std::string Beside(const std::string& path, const std::string& leaf) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? leaf : path.substr(0, slash + 1) + leaf;
}

}  // namespace

bool RenameAtWithoutReplacing(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the no-replace rename: a new link fails on any
  // name that exists just the same.
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(from_folder, from.c_str(), 0);
  return true;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& target_utf8) {
  Discard();
  std::string leaf;
  const int folder = OpenFolderOf(target_utf8, &leaf);
  if (folder < 0) return false;
  std::string temp_leaf;
  const int fd = CreateExclusiveBeside(folder, leaf, &temp_leaf);
  FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!stream) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(folder, temp_leaf.c_str(), 0);
    }
    ::close(folder);
    errno = err;
    return false;
  }
  stream_ = stream;
  folder_fd_ = folder;
  target_path_ = target_utf8;
  target_leaf_ = leaf;
  temp_leaf_ = temp_leaf;
  temp_path_ = Beside(target_utf8, temp_leaf);
  written_ = FileIdentity();
  return true;
}

int AtomicFile::fd() const { return stream_ ? fileno(stream_) : -1; }

bool AtomicFile::Commit(Replacing replacing) {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  // The file is made 0600; output files get the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = std::fflush(stream_) == 0 && fchmod(fileno(stream_), 0666 & ~mask) == 0;
  int err = ok ? 0 : errno;
  const FileIdentity identity = FileIdentityOfDescriptor(fileno(stream_));
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  stream_ = nullptr;
  if (ok) {
    const bool renamed =
        replacing == Replacing::kReplace
            ? ::renameat(folder_fd_, temp_leaf_.c_str(), folder_fd_, target_leaf_.c_str()) == 0
            : RenameAtWithoutReplacing(folder_fd_, temp_leaf_, folder_fd_, target_leaf_);
    if (!renamed) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) ::unlinkat(folder_fd_, temp_leaf_.c_str(), 0);
  if (ok) {
    written_ = identity;
    NoteCommitted(target_path_, identity);
  }
  temp_leaf_.clear();
  temp_path_.clear();
  CloseFolder();
  errno = err;
  return ok;
}

void AtomicFile::CloseFolder() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  target_path_.clear();
  target_leaf_.clear();
}

void AtomicFile::Discard() {
  const int err = errno;
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_leaf_.empty() && folder_fd_ >= 0) ::unlinkat(folder_fd_, temp_leaf_.c_str(), 0);
  temp_leaf_.clear();
  temp_path_.clear();
  CloseFolder();
  errno = err;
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
  std::string from_leaf, to_leaf;
  const int from_folder = OpenParentFolderWithoutFollowingLinks(from, &from_leaf);
  if (from_folder < 0) return false;
  const int to_folder = OpenParentFolderWithoutFollowingLinks(to, &to_leaf);
  bool ok = to_folder >= 0 && RenameAtWithoutReplacing(from_folder, from_leaf, to_folder, to_leaf);
  const int err = errno;
  if (to_folder >= 0) ::close(to_folder);
  ::close(from_folder);
  errno = err;
  return ok;
}

bool RemoveFileWithoutFollowingLinks(const std::string& path_utf8) {
  std::string leaf;
  const int folder = OpenFolderOf(path_utf8, &leaf);
  if (folder < 0) return errno == ENOENT;
  const bool removed = ::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT;
  const int err = errno;
  ::close(folder);
  errno = err;
  return removed;
}

CString FileCannotBeMadeReason(int error_number) {
  if (error_number == ELOOP || error_number == ENOTDIR)
    return u"a folder on its path is not a folder of its own (a link or a file)";
  return CString::FromUtf8(std::strerror(error_number));
}

WorkFile::WorkFile(const std::string& wanted_utf8) {
  const int folder = OpenParentFolderWithoutFollowingLinks(wanted_utf8, &leaf_);
  if (folder < 0) return;
  std::string made;
  const int fd = CreateExclusiveBeside(folder, leaf_, &made);  // a fresh file of ours or nothing
  if (fd < 0) {
    const int err = errno;
    ::close(folder);
    errno = err;
    return;
  }
  // Left at 0600: the writer's own commit (an AtomicFile renamed over this
  // file) brings the file that is published, with its mode.
  ::close(fd);
  folder_fd_ = folder;
  folder_path_ = Beside(wanted_utf8, "");
  leaf_ = made;
  path_ = folder_path_ + made;
  std::lock_guard<std::mutex> lock(g_work_files_mutex);
  g_work_files[path_] = LiveWorkFile{folder_fd_, FileIdentity()};
}

WorkFile::~WorkFile() {
  if (!path_.empty()) ::unlinkat(folder_fd_, leaf_.c_str(), 0);
  {
    std::lock_guard<std::mutex> lock(g_work_files_mutex);
    g_work_files.erase(path_);
  }
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

bool WorkFile::Publish(CString* name, const std::function<CString()>& next_name, CString* why) {
  CString reason = u"no free name for the file";
  FileIdentity written;
  {
    std::lock_guard<std::mutex> lock(g_work_files_mutex);
    const auto found = g_work_files.find(path_);
    if (found != g_work_files.end()) written = found->second.committed;
  }
  // A writer that wrote the file other than through an AtomicFile left no
  // identity: the file as it stands in the folder it was made in.
  struct stat standing {};
  if (!written.known && !path_.empty() && ::fstatat(folder_fd_, leaf_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(standing.st_mode))
    written = FileIdentityOf(standing);
  for (int attempt = 0; attempt < 10000 && !path_.empty() && !name->IsEmpty(); ++attempt) {
    const std::string wanted = name->ToUtf8();
    // A name in the work file's own folder is renamed to relative to the
    // descriptor the work file was made in; any other goes by its path.
    const bool same_folder = wanted.size() > folder_path_.size() && wanted.compare(0, folder_path_.size(), folder_path_) == 0 &&
                             wanted.find('/', folder_path_.size()) == std::string::npos;
    const bool renamed = same_folder ? RenameAtWithoutReplacing(folder_fd_, leaf_, folder_fd_, wanted.substr(folder_path_.size()))
                                     : RenameWithoutReplacing(path_, wanted);
    if (renamed) {
      std::lock_guard<std::mutex> lock(g_work_files_mutex);
      g_work_files.erase(path_);
      path_.clear();
      published_ = written;
      return true;
    }
    if (errno != EEXIST) {
      reason = *name + u": " + FileCannotBeMadeReason(errno);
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
  if (!path_.empty()) ::unlinkat(folder_fd_, leaf_.c_str(), 0);
  {
    std::lock_guard<std::mutex> lock(g_work_files_mutex);
    g_work_files.erase(path_);
  }
  path_.clear();
  return false;
}
