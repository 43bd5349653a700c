#include "export/written_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

WrittenOutput::WrittenOutput(WrittenOutput&& other) noexcept { *this = std::move(other); }

WrittenOutput& WrittenOutput::operator=(WrittenOutput&& other) noexcept {
  if (this != &other) {
    if (held_descriptor_ >= 0) ::close(held_descriptor_);
    device = other.device;
    inode = other.inode;
    known = other.known;
    held_descriptor_ = std::exchange(other.held_descriptor_, -1);
    other.known = false;
  }
  return *this;
}

WrittenOutput::~WrittenOutput() {
  if (held_descriptor_ >= 0) ::close(held_descriptor_);
}

WrittenOutput WrittenOutputAt(const CString& path) {
  WrittenOutput output;
  // O_PATH opens a file or folder of any mode without reading it; the
  // identity is taken from the descriptor, so it is the inode held.
  const int descriptor = ::open(path.ToUtf8().c_str(), O_PATH | O_CLOEXEC);
  if (descriptor < 0) return output;
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    ::close(descriptor);
    return output;
  }
  output.device = info.st_dev;
  output.inode = info.st_ino;
  output.known = true;
  output.held_descriptor_ = descriptor;
  return output;
}

bool StillAtItsPath(const CString& path, const WrittenOutput& made) {
  struct stat now;
  if (!made.known || ::stat(path.ToUtf8().c_str(), &now) != 0) return false;
  return now.st_dev == made.device && now.st_ino == made.inode;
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
