// What an export made on disk, checked again at its end: a PST file, an
// item file or a folder of item files that was deleted, moved away or
// replaced during the run took the items written into it along, so the run
// must not count them as saved. Also the reason a folder of the run could
// not be made. Only looks; never writes.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/file.h"

// The file or folder at a path when the run made or opened it: its device
// and inode, and a descriptor that holds that inode for as long as this
// lives. Without the hold, a file system may give a deleted folder's inode
// number to the next one made at the same path, and a folder deleted and
// made again would pass for the one the run wrote into.
class WrittenOutput {
 public:
  WrittenOutput() = default;
  WrittenOutput(WrittenOutput&& other) noexcept;
  WrittenOutput& operator=(WrittenOutput&& other) noexcept;
  WrittenOutput(const WrittenOutput&) = delete;
  WrittenOutput& operator=(const WrittenOutput&) = delete;
  ~WrittenOutput();

  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // false: nothing stood at the path

 private:
  friend WrittenOutput WrittenOutputAt(const CString& path);
  int held_descriptor_ = -1;
};

// What stands at `path` now (links followed), held until the result goes.
WrittenOutput WrittenOutputAt(const CString& path);

// True when `path` still names the very file or folder `made` was taken of
// (a link now standing there does not).
bool StillAtItsPath(const CString& path, const WrittenOutput& made);

// The end of a run's red line for such an output: "it is no longer where
// it was written (deleted or replaced during the run): N items lost with it".
CString LostWithItText(int items);

// The end of a run's red line for files gone from a folder that stays:
// "N files written there were deleted or replaced during the run: M items
// lost with them".
CString FilesLostText(int files, int items);

// An item file as a writer published it.
struct WrittenFile {
  CString path;
  FileIdentity identity;  // from the written descriptor; not known: never matches
};

// What the end check found gone, with the items that went with it.
struct LostOutput {
  enum class Kind {
    kPst,            // the PST file is no longer the one written
    kFolder,         // the folder (or one above it) is no longer the one written into
    kFilesInFolder,  // files gone from a folder that stays
  };
  Kind kind = Kind::kFolder;
  CString path;             // the PST or the folder
  int files = 0;            // kFilesInFolder: the files gone
  int saved = 0;            // items counted saved that were lost with it
  int already_present = 0;  // kPst: items counted as already in it
};

// Every output a run counted saved, checked once after its last item.
// Folders are reached as OpenParentFolderWithoutFollowingLinks reaches them
// (below the held destination no level is a link), each opened once; each
// file is compared by fstatat without following a link against the
// identity its writer took before renaming it into place. Folder
// identities are device and inode, taken when the folder's first output is
// noted; files also compare size and modification time, so a file made
// again at a name (even with a reused inode) is not taken for the one
// written. A run that writes 200,000 items keeps about 100 bytes each.
class WrittenOutputs {
 public:
  // The held folder every output lies below: when it is no longer at its
  // path (deleted, moved away, replaced), everything below it is lost,
  // even though its held descriptor still reaches the files.
  void SetRoot(const CString& root);
  // A folder whose loss is told in one line for everything noted below it
  // (the run's destination), even when it holds no item of its own.
  void AddFolder(const CString& folder);
  // One item counted saved, written into `folder` as `files` (none: an
  // output whose file is not known here, lost only with its folder).
  void AddItem(const CString& folder, const std::vector<WrittenFile>& files);
  // A PST file, its identity once closed (a file the run only read: when
  // read), and the items counted saved into it or already in it.
  void AddPst(const CString& path, const FileIdentity& identity, int saved, int already_present);
  size_t ItemCount() const { return items_.size(); }

  // What is gone, in the order the outputs were noted: each PST, each
  // folder gone (the highest noted one that went, with every item below
  // it), then per folder that stays the files gone from it. Items are
  // counted once, in the first line that loses them.
  std::vector<LostOutput> Check() const;

 private:
  struct Folder {
    CString path;
    std::string path_utf8;
    FileIdentity identity;  // device and inode only
    std::vector<int> files;
    bool told_even_empty = false;  // AddFolder: its loss is told with no item in it
  };
  struct File {
    int folder = -1;
    int item = -1;
    std::string leaf;
    FileIdentity identity;
  };
  struct Pst {
    int folder = -1;
    CString path;
    std::string leaf;
    FileIdentity identity;
    int saved = 0, already_present = 0;
  };
  int FolderOf(const CString& folder);
  CString root_;
  WrittenOutput root_made_;
  std::vector<Folder> folders_;
  std::map<std::string, int> folder_index_;
  std::vector<int> items_;  // per item: the folder it was counted in
  std::vector<File> files_;
  std::vector<Pst> psts_;
};
