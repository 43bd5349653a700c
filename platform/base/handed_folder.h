// The folder a run holds, handed to the sibling program it starts: the
// sibling inherits the run's descriptor of that folder as its descriptor
// 3 and finds it named in the environment variable TARNWELL_HELD_FOLDER,
// as "3:" + the folder's path. The sibling then makes, opens and renames
// files only relative to that descriptor, so a folder deleted, moved or
// replaced by a link during the run is never made again nor followed.
#pragma once
#include <string>

#include "platform/base/CString.h"
#include "platform/base/held_folder.h"
#include "platform/base/process.h"

constexpr char kHandedFolderVariable[] = "TARNWELL_HELD_FOLDER";

// `launch` set up to hand `folder` (which must be held) to the program.
void HandFolderTo(ProgramLaunch& launch, const HeldFolder& folder);

// In the sibling: takes over the handed folder into `folder`. False with
// *why (for the user) when none was handed, it is no open folder, or it is
// not the folder its path names (device and inode differ: moved, deleted
// or replaced since it was handed over).
bool AdoptHandedFolder(HeldFolder& folder, std::string* why);
