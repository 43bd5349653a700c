// The fixed-name work files an item leaves in the temporary folder (spooled
// bodies, the EML to import, the work .msg). They are removed before each
// item, so a step that writes nothing for this item can never hand on the
// previous item's file. The attachments folder is the store's to empty.
#pragma once
#include <vector>

#include "platform/base/CString.h"

// The names, each with its leading "/".
const std::vector<CString>& ItemWorkFileNames();

// Removes each of those files from `temp_folder` (only regular files and
// links; a folder of that name stays). Returns the number of files that
// stood there and could not be removed (0 when all are gone).
int RemoveItemWorkFiles(const CString& temp_folder);
