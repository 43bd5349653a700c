// The folder an export writes into, held for the whole run, and the files
// it writes there held while they are open.
//
// Held means three things. The folder's last level is opened without
// following a link (the levels above it are the user's choice and are
// followed). Its descriptor carries an exclusive flock lock, so a second
// run into the same folder, in this process or another, finds it taken;
// the lock sits on the folder itself, so no lock file is left in the
// user's destination, and it ends with the descriptor (also when the
// process dies). And it anchors every path below it: folders are made and
// files opened relative to its descriptor, no level followed when it is a
// link, so a link planted inside the destination never sends a write
// elsewhere. A file system without locks is used unlocked; only a lock
// that another holder has refuses.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/file.h"

enum class HoldOutcome {
  kHeld,               // held (or unlocked where the file system has no locks)
  kTakenByAnotherRun,  // another holder has the lock
  kNotUsable,          // not made, not opened, or a link or something else where it should be
  kMissing,            // HeldFile: nothing at all at the path
};

// What the refused run says, the folder or file named.
CString AnotherExportIsWritingInto(const CString& path);

class KeptFolder;

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Makes `path` when missing (its parents too, following links), opens
  // its last level without following a link and locks it. Not kHeld: *why
  // says what stands in the way ("<path>: not a folder of its own (a link
  // or a file)", "<path>: the folder cannot be created", or the system's
  // reason the folder could not be made or opened, "<path>: Read-only file
  // system" say). A folder already held by this object is let go first.
  HoldOutcome Hold(const CString& path, CString* why);
  bool IsHeld() const { return fd_ >= 0; }
  const CString& Path() const { return path_; }
  // The held folder's descriptor (-1 when none), for work relative to it
  // and to hand to the sibling program; it stays owned here.
  int Descriptor() const { return fd_; }

  // Takes over `fd`, a folder descriptor another process holds and handed
  // to this one, as the folder at `path`: paths below `path` are then
  // opened relative to it, as below a folder held here. No lock is taken
  // (the holder's lock covers it). Not kHeld (with *why, and `fd` closed)
  // when `fd` is no open folder.
  HoldOutcome AdoptHanded(int fd, const CString& path, CString* why);

  // Makes the folders `levels` below the held one, each inside the one
  // before, each made when missing and opened without following a link,
  // and checks the last can be written. Its path, or empty with *why
  // ("<path>: not a folder of its own (a link or a file)", or the
  // system's reason). Levels must be single names (no "/", "." or "..").
  // With `kept`, the levels stay open in it (see KeptFolder) until it is
  // let go; a folder it kept before is let go first, and it keeps nothing
  // when the result is empty or `levels` is.
  CString MakeFolders(const std::vector<CString>& levels, CString* why, KeptFolder* kept = nullptr) const;

 private:
  void Release();
  int fd_ = -1;
  CString path_;
};

// A folder below a held folder kept open while the files of one output
// folder are written, so that a path in it is reached from its descriptor
// instead of a walk from the held folder for every file. Before each such
// use, every level between the held folder and it is checked to stand
// still at its name (one fstatat a level, nothing followed): a level moved,
// removed or replaced (by a link, say) makes that use walk from the held
// folder as if nothing were kept, so it fails or finds what stands there
// now just as the walk does. Made by HeldFolder::MakeFolders.
class KeptFolder {
 public:
  KeptFolder() = default;
  ~KeptFolder();
  KeptFolder(const KeptFolder&) = delete;
  KeptFolder& operator=(const KeptFolder&) = delete;

  bool IsKept() const { return !level_fds_.empty(); }
  const CString& Path() const { return path_; }
  void Release();

 private:
  friend class HeldFolder;
  // Takes over `level_fds` (the held folder's copy, then one per level of
  // `levels`) as the folder at `path`.
  void Keep(const CString& path, const std::vector<CString>& levels, std::vector<int> level_fds);
  // level_fds_[0] is a copy of the held folder's descriptor, then one per
  // level; the last is the kept folder's.
  std::vector<int> level_fds_;
  CString path_;
};

// A file below a held folder, locked from its opening to its closing.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldFile& operator=(HeldFile&& other) noexcept;

  // Opens the regular file at `path` without following a link (below a
  // held folder: no level followed) and locks it. kMissing when nothing is
  // there (not even a link); kNotUsable with *why for a link or no regular
  // file ("<path>: not a file of its own (a link or no regular file)") or
  // the system's reason; kTakenByAnotherRun when another holder has its
  // lock. A file already held by this object is let go first.
  HoldOutcome Hold(const CString& path, CString* why);
  bool IsHeld() const { return fd_ >= 0; }
  void Release();
  // The held file's identity now (fstat of the held descriptor); not known
  // when nothing is held.
  FileIdentity Identity() const;

 private:
  int fd_ = -1;
};

// open(2) of `path` with `flags` and `mode`, except that links are not
// followed: below a folder this process holds, no level of the path below
// it (the path is walked from the held folder's descriptor); elsewhere the
// last level only. -1 with errno: ELOOP for a link, ENOTDIR for a link or
// a file where a folder should be, EINVAL for a "." or ".." level below a
// held folder.
int OpenWithoutFollowingLinks(const std::string& path_utf8, int flags, mode_t mode = 0);

// The folder `path` lies in, opened (O_RDONLY | O_DIRECTORY) the way
// OpenWithoutFollowingLinks reaches it: below a held folder no level is
// followed when it is a link; elsewhere the folder is opened as named.
// *leaf gets the last level. -1 with errno (ELOOP or ENOTDIR for a link or
// a file where a folder should be, EINVAL for no last level of its own).
// Files made, renamed and removed relative to it never go through a link
// swapped in for one of its levels.
int OpenParentFolderWithoutFollowingLinks(const std::string& path_utf8, std::string* leaf);

// mkdir(2) of `path` relative to the folder it lies in, reached as above.
// 0 when made; with `existing_is_fine`, also when a folder of its own (not
// a link) stands there already. -1 with errno otherwise (EEXIST when the
// name is taken and it must be new, ELOOP / ENOTDIR for a link).
int MakeFolderWithoutFollowingLinks(const std::string& path_utf8, bool existing_is_fine);

// The same for `path` and every missing level above it: 0 when it stands
// as a folder of its own afterwards, -1 with errno otherwise.
int MakeFolderPathWithoutFollowingLinks(const std::string& path_utf8);
