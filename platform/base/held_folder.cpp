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

// A level of a kept folder: the folder it lies in, its name there and the
// identity of the folder that stood there when it was kept.
struct KeptLevel {
  int parent_fd = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

// A folder that paths below it are reached from: one held, or one kept
// with the levels that lead to it from the held folder it lies below.
struct Anchor {
  int fd = -1;  // owned by the HeldFolder or KeptFolder that registered it
  std::vector<KeptLevel> levels;  // a kept folder's, from the held folder down
  std::string levels_path;        // their names joined by "/"
};

// The folders this process holds or keeps, by path, so that an open of a
// path below one (the PST engine's, which knows only paths) goes from its
// descriptor.
std::mutex g_registry_mutex;
std::map<std::string, Anchor> g_registry;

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

bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '/' || folder == "/");
}

// True while every level of a kept folder is still, at its name, the
// folder that stood there when it was kept.
bool LevelsStandStill(const std::vector<KeptLevel>& levels) {
  for (const KeptLevel& level : levels) {
    struct stat info {};
    if (fstatat(level.parent_fd, level.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_dev != level.device || info.st_ino != level.inode)
      return false;
  }
  return true;
}

// A copy of the descriptor of the nearest held or kept folder that `path`
// lies below, with the rest of the path after it. A kept folder whose
// levels no longer stand as kept gives the held folder it lies below, with
// its levels before the rest, so the caller walks them as if nothing were
// kept. *below is false (and the result -1) when `path` lies below no
// folder held here; -1 with *below true when the copy cannot be made.
int DuplicateHoldingFolder(const std::string& path, std::string* rest, bool* below) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  const std::map<std::string, Anchor>::value_type* best = nullptr;
  for (const auto& entry : g_registry)
    if (IsBelow(path, entry.first) && (!best || entry.first.size() > best->first.size())) best = &entry;
  *below = best != nullptr;
  if (!best) return -1;
  const std::string after = path.substr(best->first == "/" ? 1 : best->first.size() + 1);
  const Anchor& anchor = best->second;
  if (!anchor.levels.empty() && !LevelsStandStill(anchor.levels)) {
    *rest = anchor.levels_path + "/" + after;
    return fcntl(anchor.levels.front().parent_fd, F_DUPFD_CLOEXEC, 0);
  }
  *rest = after;
  return fcntl(anchor.fd, F_DUPFD_CLOEXEC, 0);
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

namespace {

// The folder `path` lies in, reached from the nearest held or kept folder
// above it with no level followed, its last level in *leaf. *below false
// (and -1) when `path` lies below no folder held here; else -1 with errno
// when a level is a link, no folder or missing.
int OpenParentBelowHeldFolder(const std::string& path, std::string* leaf, bool* below) {
  std::string rest;
  int folder = DuplicateHoldingFolder(path, &rest, below);
  if (folder < 0) return -1;
  std::vector<std::string> levels;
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

}  // namespace

int OpenParentFolderWithoutFollowingLinks(const std::string& path_utf8, std::string* leaf) {
  bool below = false;
  const int folder = OpenParentBelowHeldFolder(path_utf8, leaf, &below);
  if (below) return folder;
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

int OpenWithoutFollowingLinks(const std::string& path_utf8, int flags, mode_t mode) {
  std::string leaf;
  bool below = false;
  const int folder = OpenParentBelowHeldFolder(path_utf8, &leaf, &below);
  if (!below) return open(path_utf8.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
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
    if (found != g_registry.end() && found->second.fd == fd_) g_registry.erase(found);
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
  g_registry.emplace(utf8, Anchor{fd_, {}, {}});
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
  g_registry.emplace(path_.ToUtf8(), Anchor{fd_, {}, {}});
  return HoldOutcome::kHeld;
}

namespace {

void CloseAll(std::vector<int>* fds) {
  for (int fd : *fds)
    if (fd >= 0) close(fd);
  fds->clear();
}

}  // namespace

CString HeldFolder::MakeFolders(const std::vector<CString>& levels, CString* why, KeptFolder* kept) const {
  if (kept) kept->Release();
  if (fd_ < 0) {
    *why = u"no destination folder is held";
    return CString();
  }
  CString path = path_;
  // The held folder's copy, then each level made and opened inside the one before.
  std::vector<int> opened{fcntl(fd_, F_DUPFD_CLOEXEC, 0)};
  for (const CString& level : levels) {
    path = PathJoin(path, level);
    const std::string name = level.ToUtf8();
    if (opened.back() < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      CloseAll(&opened);
      *why = path + u": not a name of one folder";
      return CString();
    }
    const int next = MakeAndOpenFolder(opened.back(), name.c_str());
    if (next < 0) {
      const int error = errno;
      CloseAll(&opened);
      *why = IsLinkOrNotFolder(error) ? NotAFolderOfItsOwn(path) : path + u": " + SystemReason(error);
      return CString();
    }
    opened.push_back(next);
  }
  if (access(path.ToUtf8().c_str(), W_OK | X_OK) != 0) {
    *why = path + u": " + SystemReason(errno);
    CloseAll(&opened);
    return CString();
  }
  if (kept && !levels.empty()) kept->Keep(path, levels, std::move(opened));
  CloseAll(&opened);
  return path;
}

// ---------------------------------------------------------------- KeptFolder

KeptFolder::~KeptFolder() { Release(); }

void KeptFolder::Keep(const CString& path, const std::vector<CString>& levels, std::vector<int> level_fds) {
  Anchor anchor;
  anchor.fd = level_fds.back();
  for (size_t i = 0; i < levels.size(); ++i) {
    struct stat info {};
    if (fstat(level_fds[i + 1], &info) != 0) {
      CloseAll(&level_fds);
      return;  // kept as nothing: every use walks from the held folder
    }
    anchor.levels.push_back({level_fds[i], levels[i].ToUtf8(), info.st_dev, info.st_ino});
    anchor.levels_path += (i == 0 ? "" : "/") + levels[i].ToUtf8();
  }
  level_fds_ = std::move(level_fds);
  path_ = CString::FromUtf8(WithoutTrailingSlashes(path.ToUtf8()));
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // A path another object holds or keeps already stays that one's.
  g_registry.emplace(path_.ToUtf8(), std::move(anchor));
}

void KeptFolder::Release() {
  if (level_fds_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const auto found = g_registry.find(path_.ToUtf8());
    if (found != g_registry.end() && found->second.fd == level_fds_.back()) g_registry.erase(found);
  }
  CloseAll(&level_fds_);
  path_.Empty();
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
