// Held folders and files; see held_folder.h.
#include "platform/base/held_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/paths.h"

namespace {

// The folders this process holds, by path, so that an open of a path
// below one (the PST engine's, which knows only paths) walks from its
// descriptor. The descriptors belong to their HeldFolder objects.
std::mutex g_registry_mutex;
std::map<std::string, int> g_registry;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

CString SystemReason(int error) { return CString::FromUtf8(std::strerror(error)); }

bool IsLinkOrNotFolder(int error) { return error == ELOOP || error == ENOTDIR; }

CString NotAFolderOfItsOwn(const CString& path) { return path + u": not a folder of its own (a link or a file)"; }

// Makes the folder `name` inside `parent_fd` when missing and opens it
// without following a link. -1 with errno when it cannot be opened: the
// make's reason when the make failed for another reason than a name
// already taken (a read-only file system, no permission, no space), as the
// open could then only say the folder is missing; else the open's (a link
// or a file at the name).
int MakeAndOpenFolder(int parent_fd, const char* name) {
  const int make_error = mkdirat(parent_fd, name, 0777) == 0 ? 0 : errno;
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && make_error != 0 && make_error != EEXIST) errno = make_error;
  return fd;
}

// Takes the exclusive lock without waiting. False only when another holder
// has it: a file system without locks (or one that refuses them on this
// descriptor) is used unlocked.
bool LockOrNoLocks(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}

// A copy of the descriptor of the held folder that `path` lies below, with
// the rest of the path after it; -1 when it lies below none.
int DuplicateHoldingFolder(const std::string& path, std::string* rest) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  const std::map<std::string, int>::value_type* best = nullptr;
  for (const auto& entry : g_registry) {
    const std::string& folder = entry.first;
    const bool below = path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
                       (path[folder.size()] == '/' || folder == "/");
    if (below && (!best || folder.size() > best->first.size())) best = &entry;
  }
  if (!best) return -1;
  *rest = path.substr(best->first == "/" ? 1 : best->first.size() + 1);
  return fcntl(best->second, F_DUPFD_CLOEXEC, 0);
}

bool IsBelowHeldFolder(const std::string& path) {
  std::string rest;
  const int folder = DuplicateHoldingFolder(path, &rest);
  if (folder < 0) return false;
  close(folder);
  return true;
}

// Splits "a//b/c" into {"a", "b", "c"}; false for a "." or ".." level.
bool SplitLevels(const std::string& rest, std::vector<std::string>* levels) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string level = rest.substr(start, end - start);
    if (level == "." || level == "..") return false;
    if (!level.empty()) levels->push_back(level);
    start = end + 1;
  }
  return !levels->empty();
}

}  // namespace

CString AnotherExportIsWritingInto(const CString& path) {
  return u"Another export is writing into " + path + u". Wait for it to end or choose another destination.";
}

int OpenParentFolderWithoutFollowingLinks(const std::string& path_utf8, std::string* leaf) {
  std::string rest;
  int folder = DuplicateHoldingFolder(path_utf8, &rest);
  std::vector<std::string> levels;
  if (folder < 0) {
    // Not below a held folder: the levels above the last are the user's
    // choice, and are followed as they stand.
    const std::string path = WithoutTrailingSlashes(path_utf8);
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
      errno = EINVAL;
      return -1;
    }
    return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (!SplitLevels(rest, &levels)) {
    close(folder);
    errno = EINVAL;
    return -1;
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    const int next = openat(folder, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(folder);
    if (next < 0) {
      errno = error;
      return -1;
    }
    folder = next;
  }
  *leaf = levels.back();
  return folder;
}

int OpenWithoutFollowingLinks(const std::string& path_utf8, int flags, mode_t mode) {
  if (!IsBelowHeldFolder(path_utf8)) return open(path_utf8.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  std::string leaf;
  const int folder = OpenParentFolderWithoutFollowingLinks(path_utf8, &leaf);
  if (folder < 0) return -1;
  const int fd = openat(folder, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int error = errno;
  close(folder);
  errno = error;
  return fd;
}

int MakeFolderWithoutFollowingLinks(const std::string& path_utf8, bool existing_is_fine) {
  std::string leaf;
  const int folder = OpenParentFolderWithoutFollowingLinks(path_utf8, &leaf);
  if (folder < 0) return -1;
  int result = mkdirat(folder, leaf.c_str(), 0777);
  if (result != 0 && errno == EEXIST && existing_is_fine) {
    // Only a folder of its own will do: a link or a file of that name is refused.
    const int opened = openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened >= 0) close(opened);
    result = opened >= 0 ? 0 : -1;
  }
  const int error = errno;
  close(folder);
  errno = error;
  return result;
}

int MakeFolderPathWithoutFollowingLinks(const std::string& path_utf8) {
  if (MakeFolderWithoutFollowingLinks(path_utf8, true) == 0) return 0;
  if (errno != ENOENT) return -1;
  // A missing level above: made first, the same way (the recursion ends at
  // the first level that stands, at most one call per level of the path).
  const std::string path = WithoutTrailingSlashes(path_utf8);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return -1;
  if (MakeFolderPathWithoutFollowingLinks(path.substr(0, slash)) != 0) return -1;
  return MakeFolderWithoutFollowingLinks(path, true);
}

// ---------------------------------------------------------------- HeldFolder

HeldFolder::~HeldFolder() { Release(); }

void HeldFolder::Release() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const auto found = g_registry.find(WithoutTrailingSlashes(path_.ToUtf8()));
    if (found != g_registry.end() && found->second == fd_) g_registry.erase(found);
  }
  close(fd_);  // ends the lock
  fd_ = -1;
  path_.Empty();
}

HoldOutcome HeldFolder::Hold(const CString& path, CString* why) {
  Release();
  const std::string utf8 = WithoutTrailingSlashes(path.ToUtf8());
  const size_t slash = utf8.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : utf8.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
  int fd = -1;
  if (leaf.empty() || leaf == "." || leaf == "..") {
    // No last level of its own ("/", "x/.."): the folder as the user named it.
    fd = open(utf8.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    if (!CreateFolderPath(CString::FromUtf8(parent))) {
      *why = path + u": the folder cannot be created";
      return HoldOutcome::kNotUsable;
    }
    const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd >= 0) {
      fd = MakeAndOpenFolder(parent_fd, leaf.c_str());
      const int error = errno;
      close(parent_fd);
      errno = error;
    }
  }
  if (fd < 0) {
    *why = IsLinkOrNotFolder(errno) ? NotAFolderOfItsOwn(path) : path + u": " + SystemReason(errno);
    return HoldOutcome::kNotUsable;
  }
  if (!LockOrNoLocks(fd)) {
    close(fd);
    *why = AnotherExportIsWritingInto(path);
    return HoldOutcome::kTakenByAnotherRun;
  }
  fd_ = fd;
  path_ = CString::FromUtf8(utf8);
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // A second holder of one path in this process was refused by the lock
  // above, unless the file system has none: the first one stays the anchor.
  g_registry.emplace(utf8, fd_);
  return HoldOutcome::kHeld;
}

HoldOutcome HeldFolder::AdoptHanded(int fd, const CString& path, CString* why) {
  Release();
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (fd >= 0) close(fd);
    *why = path + u": the handed folder descriptor is not an open folder";
    return HoldOutcome::kNotUsable;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // not passed on to what this process starts
  fd_ = fd;
  path_ = CString::FromUtf8(WithoutTrailingSlashes(path.ToUtf8()));
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.emplace(path_.ToUtf8(), fd_);
  return HoldOutcome::kHeld;
}

CString HeldFolder::MakeFolders(const std::vector<CString>& levels, CString* why) const {
  if (fd_ < 0) {
    *why = u"no destination folder is held";
    return CString();
  }
  CString path = path_;
  int folder = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  for (const CString& level : levels) {
    path = PathJoin(path, level);
    const std::string name = level.ToUtf8();
    if (folder < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      if (folder >= 0) close(folder);
      *why = path + u": not a name of one folder";
      return CString();
    }
    const int next = MakeAndOpenFolder(folder, name.c_str());
    const int error = errno;
    close(folder);
    if (next < 0) {
      *why = IsLinkOrNotFolder(error) ? NotAFolderOfItsOwn(path) : path + u": " + SystemReason(error);
      return CString();
    }
    folder = next;
  }
  if (folder >= 0) close(folder);
  if (access(path.ToUtf8().c_str(), W_OK | X_OK) != 0) {
    *why = path + u": " + SystemReason(errno);
    return CString();
  }
  return path;
}

// ---------------------------------------------------------------- HeldFile

HeldFile::~HeldFile() { Release(); }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileIdentity HeldFile::Identity() const { return FileIdentityOfDescriptor(fd_); }

void HeldFile::Release() {
  if (fd_ >= 0) close(fd_);  // ends the lock
  fd_ = -1;
}

HoldOutcome HeldFile::Hold(const CString& path, CString* why) {
  Release();
  // Non-blocking: a FIFO planted at the name must not stop the run.
  const int fd = OpenWithoutFollowingLinks(path.ToUtf8(), O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    if (fd >= 0) close(fd);
    if (fd < 0 && error == ENOENT) {
      *why = path + u": " + SystemReason(error);
      return HoldOutcome::kMissing;
    }
    *why = fd >= 0 || IsLinkOrNotFolder(error) ? path + u": not a file of its own (a link or no regular file)"
                                               : path + u": " + SystemReason(error);
    return HoldOutcome::kNotUsable;
  }
  if (!LockOrNoLocks(fd)) {
    close(fd);
    *why = AnotherExportIsWritingInto(path);
    return HoldOutcome::kTakenByAnotherRun;
  }
  fd_ = fd;
  return HoldOutcome::kHeld;
}
