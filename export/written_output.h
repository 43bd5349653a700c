// What an export made on disk, checked again at its end: a PST file or a
// folder of item files that was deleted, moved away or replaced during the
// run took the items written into it along, so the run must not count
// them as saved. Also the reason a folder of the run could not be made.
// Only looks at paths; never writes.
#pragma once
#include <sys/types.h>

#include "platform/base/CString.h"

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

// True when `path` still names the very file or folder `made` was taken of.
bool StillAtItsPath(const CString& path, const WrittenOutput& made);

// The end of a run's red line for such an output: "it is no longer where
// it was written (deleted or replaced during the run): N items lost with it".
CString LostWithItText(int items);

// Why a folder could not be made after CreateFolderPath failed: the
// system's reason when it is tried once more, a name taken by a file or a
// link as "not a folder of its own (a link or a file)".
CString FolderCannotBeMadeReason(const CString& path);
