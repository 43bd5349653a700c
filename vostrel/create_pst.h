// The "create" command: the PST file of saving.txt with its folders, the
// store registered in the profile so the program's session finds it by
// "\\" + store name + "\" + folder path.
#pragma once
#include <string>

#include "platform/base/held_folder.h"
#include "vostrel/saving_instructions.h"

namespace vostrel {

// Opens the PST (an existing file is kept under its name and only added
// to; a file the engine cannot read is refused, never replaced) or makes
// a new one whole under a work name (part_files.h) and renames it to its
// name only once its store and every folder are made and it is closed;
// creates every missing folder (missing parents as mail folders), leaves
// existing folders as they are and registers the store under the file's
// final path. The PST must lie directly in `folder`, the destination the
// program handed over: every file is made, opened and renamed relative to
// it, and no folder is made. Idempotent. False with *error when anything
// asked for was not made (a new file is then not left behind). Needs
// InstallPstBackend().
bool CreatePstFromInstructions(const SavingInstructions& plan, const HeldFolder& folder, std::string* error);

}  // namespace vostrel
