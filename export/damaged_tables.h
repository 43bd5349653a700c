// What both exports say, at the end of a run, of the tables the database
// could give only in part: one failure per damaged table (the damage the
// scan met and the damage the run itself met), each a red line
// "Failed: " + place + ": " + why counted as a damaged table (not an item:
// how many items it held cannot be told), so that a run over a damaged
// database never ends "Save Successfully".
#pragma once
#include <vector>

#include "platform/base/CString.h"

struct ExportHandle;

struct DamagedTableFailure {
  CString table;  // the table's name
  CString place;  // the mailbox or folder the table's items belong to, or "the database"
  CString why;    // "the database table NAME is damaged (P pages could not be read); items stored there may be missing"
};

// One entry per table of `handle`'s file read only in part, in catalog
// order (the catalog first). The export tells of each: they count as told
// (store/damage_notice.h), so a later folder listing that reads one of them
// shows no box for it.
std::vector<DamagedTableFailure> DamagedTableFailures(ExportHandle* handle);
