// The "create" command: the PST file of saving.txt with its folders, the
// store registered in the profile so the program's session finds it by
// "\\" + store name + "\" + folder path.
#pragma once
#include <string>

#include "vostrel/saving_instructions.h"

namespace vostrel {

// Opens the PST (an existing file is kept and only added to; a file the
// engine cannot read is refused, never replaced) or creates it, creates
// every missing folder (missing parents as mail folders), leaves existing
// folders as they are and registers the store. Idempotent. False with
// *error when anything asked for was not made. Needs InstallPstBackend().
bool CreatePstFromInstructions(const SavingInstructions& plan, std::string* error);

}  // namespace vostrel
