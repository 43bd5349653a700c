// The held folder handed to the sibling program; see handed_folder.h.
#include "platform/base/handed_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// True unless `fd` is an open folder other than the one `path` names now
// (or `path` names nothing, or a link): a descriptor of the folder moved
// away, deleted or replaced since it was handed over would have the files
// meant for `path` made somewhere else. A descriptor that is no open folder
// at all is AdoptHanded's to refuse.
bool NamesTheSameFolder(int fd, const CString& path) {
  struct stat handed {}, named {};
  if (fstat(fd, &handed) != 0 || !S_ISDIR(handed.st_mode)) return true;
  return lstat(path.ToUtf8().c_str(), &named) == 0 && handed.st_dev == named.st_dev && handed.st_ino == named.st_ino;
}

}  // namespace

void HandFolderTo(ProgramLaunch& launch, const HeldFolder& folder) {
  launch.handed_descriptor = folder.Descriptor();
  launch.added_environment.push_back(std::string(kHandedFolderVariable) + "=" +
                                     std::to_string(kHandedDescriptorNumber) + ":" + folder.Path().ToUtf8());
}

bool AdoptHandedFolder(HeldFolder& folder, std::string* why) {
  const char* value = std::getenv(kHandedFolderVariable);
  const std::string expected_start = std::to_string(kHandedDescriptorNumber) + ":";
  if (!value || std::string(value).compare(0, expected_start.size(), expected_start) != 0 ||
      std::string(value).size() == expected_start.size()) {
    *why = std::string("no destination folder was handed over (") + kHandedFolderVariable +
           " is not set): the sibling program runs only when the program starts it";
    return false;
  }
  const CString path = CString::FromUtf8(value + expected_start.size());
  if (!NamesTheSameFolder(kHandedDescriptorNumber, path)) {
    close(kHandedDescriptorNumber);
    *why = path.ToUtf8() +
           ": the handed folder is not the folder of that name (moved, deleted or replaced since it was handed over)";
    return false;
  }
  CString reason;
  if (folder.AdoptHanded(kHandedDescriptorNumber, path, &reason) != HoldOutcome::kHeld) {
    *why = reason.ToUtf8();
    return false;
  }
  return true;
}
