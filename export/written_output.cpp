#include "export/written_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

WrittenOutput WrittenOutputAt(const CString& path) {
  WrittenOutput output;
  struct stat info;
  if (::stat(path.ToUtf8().c_str(), &info) == 0) output = {info.st_dev, info.st_ino, true};
  return output;
}

bool StillAtItsPath(const CString& path, const WrittenOutput& made) {
  const WrittenOutput now = WrittenOutputAt(path);
  return made.known && now.known && now.device == made.device && now.inode == made.inode;
}

CString LostWithItText(int items) {
  return u"it is no longer where it was written (deleted or replaced during the run): " +
         CString::FromUtf8(std::to_string(items)) + u" items lost with it";
}

CString FolderCannotBeMadeReason(const CString& path) {
  if (::mkdir(path.ToUtf8().c_str(), 0777) == 0) return u"the folder could not be made";
  if (errno == EEXIST) return u"not a folder of its own (a link or a file)";
  return CString::FromUtf8(std::strerror(errno));
}
