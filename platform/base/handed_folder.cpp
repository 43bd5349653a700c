// The held folder handed to the sibling program; see handed_folder.h.
#include "platform/base/handed_folder.h"

#include <cstdlib>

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
  CString reason;
  if (folder.AdoptHanded(kHandedDescriptorNumber, CString::FromUtf8(value + expected_start.size()), &reason) !=
      HoldOutcome::kHeld) {
    *why = reason.ToUtf8();
    return false;
  }
  return true;
}
